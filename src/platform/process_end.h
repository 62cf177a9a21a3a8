// Ending the own process at once, when the exit cannot wait for a thread that still runs.
#pragma once

namespace kivrel::platform {

// Both write out what the C streams hold, then end the process there and then: nothing else runs in it, no exit
// function, no static destructor, and no loaded library's detach code. The threads that still run could hold a
// lock that such code takes, and the process would then never end.

/// Ends with `code`, as `sys.exit(code)` does.
[[noreturn]] void end_process_now(int code);

/// Ends as Python itself ends after a KeyboardInterrupt: by the interrupt's signal on Linux, with
/// STATUS_CONTROL_C_EXIT on Windows.
[[noreturn]] void end_process_as_interrupted();

}  // namespace kivrel::platform
