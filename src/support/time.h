// Time as the library handles it. Reading a clock is the platform's job; logic takes the time as an argument.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>

namespace kivrel {

using Nanoseconds = std::chrono::nanoseconds;
using Seconds = std::chrono::duration<double>;
using Milliseconds = std::chrono::duration<double, std::milli>;

/// The clock of Python's `time.monotonic_ns()`, which stamps the host's samples.
struct MonotonicClock {
    using duration = Nanoseconds;
};

/// A reading of the monotonic clock. As in the host, zero stands for "not stamped".
using Instant = std::chrono::time_point<MonotonicClock>;

inline constexpr Instant unstamped{};

/// How long ago `then` was; zero when it is yet to come, as a stamp taken on another thread can be.
constexpr Nanoseconds age(Instant then, Instant now) { return std::max(now - then, Nanoseconds::zero()); }

/// ISO 8601's two ways of writing a moment.
enum class StampForm { extended, basic };

/// The moment in UTC, to the second: "2026-12-29T05:30:00Z", or in the basic form "20261229T053000Z".
std::string utc_stamp(std::chrono::sys_seconds moment, StampForm form);

}  // namespace kivrel
