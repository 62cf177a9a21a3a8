/*
 * Checks the queue that carries points and settings from the host to the inference thread, and the
 * rule that decides whether a prediction may be skipped when points pile up. One test fixes the
 * order of service on a single thread, and one runs a producer against a consumer.
 */
#include "realtime/inference/intake.h"

#include <gtest/gtest.h>

#include <thread>

#include "realtime/inference/backlog.h"

namespace kivrel {
namespace {

using Numbers = Intake<int, int>;

// An overflow hands the point back, and it is lost unless the caller then starts the recovery from
// it.
void submit(Numbers& intake, int point) {
    if (const auto overflow = intake.submit_point(point, 0)) intake.recover_from(overflow->point);
}

template <class Kind>
Kind take(Numbers& intake) {
    // Throws if nothing is waiting or the message is of another kind, so a bare call is a check
    // too.
    return std::get<Kind>(intake.take().value());
}

TEST(Intake, ServesControlsThenTheRecoveryThenTheNewestMappingThenPoints) {
    Numbers intake;
    intake.submit_live_mapping(1);
    intake.submit_live_mapping(2);
    // Points 0 to capacity - 1 fill the queue, the next overflows and starts the recovery, and the
    // last is queued after it. The points that filled the queue are never served.
    for (int point = 0; point <= point_queue_capacity + 1; ++point) submit(intake, point);
    intake.submit_control(Numbers::RuntimeSettings{3});

    take<Numbers::InputRecovery>(intake);
    EXPECT_EQ(take<Numbers::RuntimeSettings>(intake).settings, 3);
    EXPECT_EQ(take<Numbers::NextPoint>(intake).point, point_queue_capacity);
    EXPECT_EQ(take<Numbers::LiveMappingSettings>(intake).settings, 2);
    EXPECT_EQ(take<Numbers::NextPoint>(intake).point, point_queue_capacity + 1);
    EXPECT_FALSE(intake.take());
}

TEST(Intake, KeepsPointsInOrderAndNeverLosesTheNewest) {
    constexpr int last = 50'000;
    Numbers intake;
    std::thread host([&] {
        for (int point = 1; point <= last; ++point) submit(intake, point);
    });
    // Ends only when the last point arrives, so losing the newest would hang the test. Gaps are
    // allowed, for an overflow drops points.
    for (int previous = 0; previous != last;) {
        intake.wait(std::chrono::milliseconds{50});
        const auto message = intake.take();
        const auto* next = message ? std::get_if<Numbers::NextPoint>(&*message) : nullptr;
        if (!next) continue;
        EXPECT_GT(next->point, previous);
        previous = next->point;
    }
    host.join();
}

TEST(Backlog, SkipsOnlyWhenEveryDueModelComesAgain) {
    const auto due_at = [](std::int64_t tick) { return ModelSet().set(0, tick % 4 == 0).set(2, tick % 10 == 0); };
    // At tick 20 both models are due, next at 24 and 30. Nine queued ticks reach 29, so model 2
    // would miss its turn and the prediction must run. Ten reach 30 and it may be skipped, unless
    // the backlog is still below the full-fidelity limit, as with 11.
    const auto allowed = [&](std::int64_t queued, std::int64_t full_fidelity_ticks) {
        return plan_prediction({20, queued, full_fidelity_ticks}, due_at).allowed;
    };
    EXPECT_TRUE(allowed(9, 8));
    EXPECT_FALSE(allowed(10, 8));
    EXPECT_TRUE(allowed(10, 11));
    EXPECT_TRUE(allowed(0, 0));
}

}  // namespace
}  // namespace kivrel
