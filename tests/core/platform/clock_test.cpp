#include "platform/clock.h"

#include <gtest/gtest.h>

namespace kivrel::platform {
namespace {

using namespace std::chrono_literals;

TEST(Clock, NeverWakesBeforeTheDeadline) {
    for (const Nanoseconds span : std::initializer_list<Nanoseconds>{-1h, 0ns, 1ns, 300us, 5ms}) {
        const Instant deadline = now() + span;
        sleep_until(deadline);
        EXPECT_GE(now(), deadline);
    }
}

TEST(Clock, CountsRealNanoseconds) {
    using Reference = std::chrono::steady_clock;
    const auto outer_start = Reference::now();
    const Instant start = now();
    const auto inner_start = Reference::now();
    sleep_until(start + 20ms);
    const auto inner_span = Reference::now() - inner_start;
    const Nanoseconds span = now() - start;

    EXPECT_GE(span + 1ms, inner_span);
    EXPECT_LE(span - 1ms, Reference::now() - outer_start);
}

}  // namespace
}  // namespace kivrel::platform
