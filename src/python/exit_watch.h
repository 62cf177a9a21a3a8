// Bringing a module's running objects to rest before the interpreter exits.
#pragma once

#include "python/module.h"

namespace kivrel::python {

/// Stops one watched object for good: called with the GIL, which it gives up to wait. Harmless on one that is
/// at rest, which stays so.
using Settle = void (*)(nb::handle instance);

/// Registers the module's hook with Python's `atexit`, once, as the module loads.
///
/// That hook runs after the interpreter has joined its non-daemon threads, while its daemon threads, the threads of
/// Qt and Python itself all still work: a thread may still be told to stop, and waited for, through its own
/// methods. `Py_AtExit` would be too late: its functions run once the interpreter is gone, when nothing may call
/// Python, and by then Qt has aborted the process for destroying a thread that still ran.
///
/// Each module has its own copy of this library, so the watch is kept in its module and found there.
void publish_exit_watch(Module& module, Settle settle);

/// For a constructor in `module`: `instance` is settled at exit unless it has been collected by then, or at once
/// if the interpreter has begun to exit already.
void watch_until_exit(const char* module, nb::handle instance);

}  // namespace kivrel::python
