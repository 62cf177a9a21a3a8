// Reading the clocks, and sleeping to a deadline.
#pragma once

#include <chrono>

#include "support/time.h"

namespace kivrel::platform {

/// What `time.monotonic_ns()` would return.
Instant now();

/// What `time.time()` would return: the time since the Unix epoch.
inline Seconds wall_time() { return std::chrono::system_clock::now().time_since_epoch(); }

/// Returns no earlier than `deadline`, and as soon after it as the system allows.
void sleep_until(Instant deadline);

}  // namespace kivrel::platform
