/*
 * Reads the monotonic clock and sleeps against it, so changes to the wall clock do not move a
 * deadline.
 */
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace kivrel::platform {

Instant now() {
    timespec reading{};
    clock_gettime(CLOCK_MONOTONIC, &reading);
    return Instant{std::chrono::seconds{reading.tv_sec} + Nanoseconds{reading.tv_nsec}};
}

void sleep_until(Instant deadline) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(deadline);
    const timespec until{.tv_sec = seconds.time_since_epoch().count(), .tv_nsec = (deadline - seconds).count()};
    // The deadline is absolute, so a sleep repeated after a signal does not grow longer.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace kivrel::platform
