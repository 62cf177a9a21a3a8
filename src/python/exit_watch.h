// Bringing the running objects of the modules whose threads drive the outputs to rest as the process exits.
#pragma once

#include "python/module.h"
#include "support/time.h"

namespace kivrel::python {

/// What a module does for one of its watched objects as the process exits, in this order for all objects of all
/// modules. Each is called with the GIL; any may be null.
struct ExitSteps {
    /// Brings the object's outputs to rest for good, waiting for nothing.
    void (*rest)(nb::handle instance) = nullptr;
    /// Asks the object's thread to end, waiting for nothing.
    void (*ask_to_stop)(nb::handle instance) = nullptr;
    /// Waits without the GIL until the thread has ended, but not past `deadline` and never for the calling thread
    /// itself: whether it has ended.
    bool (*wait_until)(nb::handle instance, Instant deadline) = nullptr;
};

/// Watches the module's objects, and makes sure that the process exits in this order, once, whatever the order in
/// which the host imports the modules and its Qt binding: every output of every module is brought to rest, then
/// every thread is asked to stop, then all are waited for within one bound (`python/exit_runner.h`). A thread whose
/// wait fails or is interrupted has not been seen to end, and counts as one that still runs.
///
/// Each module has its own copy of this library, so the watch is kept in its module and found there.
void publish_exit_watch(Module& module, ExitSteps steps);

/// For a constructor in `module`: `instance` is watched until it is collected. Once the exit has begun, it is
/// brought to rest and asked to stop at once.
void watch_until_exit(const char* module, nb::handle instance);

}  // namespace kivrel::python
