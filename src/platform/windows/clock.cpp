#include "platform/clock.h"

#include <cstdint>
#include <thread>

#include "platform/windows/handle.h"

namespace kivrel::platform {
namespace {

using TimerTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

/// False where the system has no such timer (before Windows 10 1803).
bool wait_on_high_resolution_timer(Nanoseconds span) {
    constexpr DWORD high_resolution = 0x2;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, which older SDKs lack.
    const Handle timer = own(CreateWaitableTimerExW(nullptr, nullptr, high_resolution, TIMER_ALL_ACCESS));
    LARGE_INTEGER due{};
    due.QuadPart = -std::chrono::ceil<TimerTicks>(span).count();  // Negative means relative.
    return timer && SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE) &&
           WaitForSingleObject(timer.get(), INFINITE) == WAIT_OBJECT_0;
}

}  // namespace

Instant now() {
    LARGE_INTEGER frequency{};
    LARGE_INTEGER ticks{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&ticks);
    // Whole seconds apart: ticks times 10^9 overflows after a quarter of an hour of uptime.
    const std::chrono::seconds seconds{ticks.QuadPart / frequency.QuadPart};
    const Nanoseconds rest{ticks.QuadPart % frequency.QuadPart * std::nano::den / frequency.QuadPart};
    return Instant{seconds + rest};
}

// A plain sleep ends on the scheduler's tick, up to 15.6 ms late. The timer runs on another clock than ours
// and may end a little early, hence the loop.
void sleep_until(Instant deadline) {
    for (Nanoseconds left = deadline - now(); left > Nanoseconds::zero(); left = deadline - now()) {
        if (!wait_on_high_resolution_timer(left)) std::this_thread::sleep_for(left);
    }
}

}  // namespace kivrel::platform
