// The network worker's jobs: one at a time, each on a daemon thread of its own, reported only through signals.
#pragma once

#include <mutex>
#include <string>

#include "python/self.h"

namespace kivrel::python {

/// Held only to read or write the two flags: never across a call into Python, so that a thread that holds the
/// GIL never waits here for one that needs it.
struct NetworkWorkerState {
    std::mutex lock;
    bool busy = false;
    bool closed = false;
};

using NetworkWorker = const Self<NetworkWorkerState>&;

/// A QObject without a parent, around the exchange service, with a cancel event that is not set.
void construct_network_worker(nb::handle self, nb::handle service);

bool is_busy(NetworkWorker self);
bool is_closed(NetworkWorker self);

/// Runs `target` on a new daemon thread named "controller-preset-" and the operation, unless a job runs or the
/// worker is shut down. Clears the cancel event and emits busy_changed(True) first. A thread that cannot start
/// clears busy again, says so, and raises.
bool start_job(NetworkWorker self, const std::string& operation, nb::handle target);

/// The body of a job thread: an ordinary error becomes `failed` with its public text, an exit or interrupt request
/// passes on, and busy is cleared last, with busy_changed(False) unless the worker has been shut down.
void execute_job(NetworkWorker self, const std::string& operation, nb::handle target);

/// The three jobs: one service call each, with the worker's cancel event, and its result emitted unless the worker
/// has been shut down meanwhile; a download that nobody will receive is cleaned up.
void run_catalog_check(NetworkWorker self);
void run_download_new(NetworkWorker self);
void run_submission(NetworkWorker self, nb::handle steamvr_root, nb::handle preset_id);

/// Refuses a preset id that is not text before anything changes.
bool start_submission(NetworkWorker self, nb::handle steamvr_root, nb::handle preset_id);

/// Refuses every later start, and cancels the running job at its next check. Waits for nothing and emits nothing.
void shut_down(NetworkWorker self);

}  // namespace kivrel::python
