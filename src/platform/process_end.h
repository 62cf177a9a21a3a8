// Ending the own process at once, when the exit cannot wait for a thread that still runs.
#pragma once

#include <string_view>

#include "support/time.h"

namespace kivrel::platform {

// Nothing here waits. The threads that still run may be stuck holding the lock of a C stream, or writing to a pipe
// that nobody reads, and the process must end all the same.

/// How long the ending waits for any one write or flush before it gives that up.
inline constexpr Nanoseconds end_write_limit = std::chrono::milliseconds{10};

/// Writes `text` straight to the process's standard error (its descriptor 2, its standard error handle on Windows),
/// past every stream and its lock, as far as that goes without waiting: the rest is given up. Whatever the
/// process's streams hold is not written first.
void write_error_without_waiting(std::string_view text);

/// Writes out what the C streams hold, as far as `end_write_limit` allows: a stream that another thread holds, or
/// whose pipe is full, and those it would have flushed after it, lose what they hold.
void flush_c_streams_briefly();

// Both flush the C streams briefly, then end the process there and then: nothing else runs in it, no exit function,
// no static destructor, and no loaded library's detach code. The threads that still run could hold a lock that such
// code takes, and the process would then never end.

/// Ends with `code`, as `sys.exit(code)` does.
[[noreturn]] void end_process_now(int code);

/// Ends as Python itself ends after a KeyboardInterrupt: by the interrupt's signal on Linux, with
/// STATUS_CONTROL_C_EXIT on Windows.
[[noreturn]] void end_process_as_interrupted();

}  // namespace kivrel::platform
