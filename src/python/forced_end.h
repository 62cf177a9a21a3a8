// Ending the process past threads that still run, as Python was going to end it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "python/exit_cause.h"
#include "support/time.h"

namespace kivrel::python {

/// What the exit's wait left.
struct Unended {
    std::vector<std::string> threads;  ///< The names of those not seen to end, but that of the one below.
    bool interrupted = false;          ///< Whether an interrupt cut the wait for one of them short.
    /// The name of the watched thread that runs the exit itself, which no wait can see end before the exit does.
    std::optional<std::string> exiting_thread;
};

/// Ends the process here, with `ending`, since destroying a running Qt thread would abort it. It first flushes
/// `sys.stdout` and `sys.stderr` and then writes one line to the process's standard error, never through
/// `sys.stderr`, that names the threads and says that the host's own clean-up is skipped (`bound` being the wait that
/// they outlasted); then it ends without running anything else in the process (`platform/process_end.h`). Nothing
/// waits: each of these is given up after a few milliseconds, for a thread that still runs may hold a stream or
/// write to a pipe that nobody reads.
[[noreturn]] void end_past_running_threads(const ProgramEnding& ending, const Unended& left, Nanoseconds bound);

/// The same end, at `deadline`, from a thread of its own that needs no GIL, unless dismissed first: the exit's wait
/// cannot come back while another thread keeps the GIL, in a C call that may never return. Its line says so, and it
/// flushes none of Python's streams, which need the GIL. Whichever of the two ends the process first, the other
/// does nothing.
class EndAtBound {
public:
    EndAtBound(const ProgramEnding& ending, Instant deadline, Nanoseconds bound);
    EndAtBound(const EndAtBound&) = delete;
    EndAtBound& operator=(const EndAtBound&) = delete;
    /// Dismisses it.
    ~EndAtBound();

private:
    struct Watch;
    std::shared_ptr<Watch> watch_;
    std::thread thread_;
};

}  // namespace kivrel::python
