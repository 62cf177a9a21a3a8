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
/// every thread is asked to stop, then all are waited for within one bound of 2 s. If a thread still runs after
/// that, the process ends at once with the exit code that Python was going to give it, since destroying a running
/// Qt thread would abort it. It first writes one line to standard error that names those threads and says that the
/// host's own clean-up is skipped; then it flushes `sys.stdout` and `sys.stderr`, and ends the process without
/// running anything else in it (`platform/process_end.h`).
///
/// The order runs among the threading module's exit functions, before Python's `atexit` functions (a binding's
/// own clean-up among them, which destroys its threads) and while every thread still works. The exit code is
/// known from the exception that ended the program: a `SystemExit` left unhandled on any thread, as a binding
/// exits for one raised in a slot, gives its code; another exception ending the main thread gives 1, or the
/// interrupt's own ending for a `KeyboardInterrupt`; else 0. It is watched through `sys.monitoring`, under a tool
/// of its own while one is free.
///
/// Each module has its own copy of this library, so the watch is kept in its module and found there.
void publish_exit_watch(Module& module, ExitSteps steps);

/// For a constructor in `module`: `instance` is watched until it is collected. Once the exit has begun, it is
/// brought to rest and asked to stop at once.
void watch_until_exit(const char* module, nb::handle instance);

}  // namespace kivrel::python
