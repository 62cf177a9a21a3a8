// Running the exit in order, once, for the watched modules of all copies of this library.
#pragma once

#include "python/module.h"

namespace kivrel::python {

/// Makes the exit run in order for every watched module (`support/exit_order.h`, `python/watched_module.h`). Every
/// output comes to rest as the main thread's outermost frame ends, seen through `sys.monitoring` under a tool of its
/// own while one is free, before anything of the ending may wait, and no interrupt can cut that short. The rest runs
/// first among the threading module's exit functions, which run before Python's `atexit` functions (a binding's own
/// clean-up among them, which destroys its threads) and while every thread still works: with one bound of 2 s for
/// all, which holds even while another thread keeps the GIL. If a thread is not seen to end within it, the process
/// ends there (`python/forced_end.h`) with the ending that the program's frames give it (`python/exit_cause.h`).
///
/// The first copy of this library to publish it in its module runs it; every later one finds it there.
void publish_exit_runner(Module& module);

}  // namespace kivrel::python
