#include "realtime/timing/coordinator.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"
#include "realtime/timing/fake_sample.h"

namespace kivrel {
namespace {

using namespace std::chrono_literals;

TEST(PollDeadline, KeepsTheGridUnlessAPassEndsAfterTheNextDeadline) {
    constexpr Instant previous{1s};
    EXPECT_EQ(next_poll_deadline(previous, previous + 3ms), previous + 5ms);
    EXPECT_EQ(next_poll_deadline(previous, previous + 5ms), previous + 5ms);
    EXPECT_EQ(next_poll_deadline(previous, previous + 5ms + 1ns), previous + 10ms + 1ns);
}

TEST(InputCoordinator, ReportsAStatusOnlyWhenItsStateChanges) {
    InputCoordinator coordinator(32);
    const Instant now = platform::now();
    const auto sample = [&](Side side) { return fake_sample({.side = side, .arrival = now, .parsed_batch_size = 8}); };

    EXPECT_TRUE(coordinator.pass({}, now).status);
    coordinator.reset_connection();
    coordinator.begin_detection();
    EXPECT_TRUE(coordinator.pass({}, now).empty()) << "the caller of begin_detection knows";
    coordinator.start_stream({});
    EXPECT_TRUE(coordinator.pass({sample(Side::left)}, now).empty()) << "only the message has changed";
    EXPECT_TRUE(coordinator.pass({sample(Side::right)}, now).status.value().ready);
    coordinator.stop_stream();
    EXPECT_TRUE(coordinator.pass({}, now).empty()) << "the caller of stop_stream knows";
    coordinator.reset_connection();
    EXPECT_TRUE(coordinator.pass({}, now).status);
}

TEST(InputCoordinator, ReportsAFailureOnceUntilDetectionRestarts) {
    InputCoordinator coordinator(32);
    const Instant start = platform::now();
    coordinator.start_stream({});
    coordinator.pass({fake_sample({.arrival = start})}, start);

    EXPECT_EQ(coordinator.pass({}, start + 2s).failure, "左 IMU 数据超过1.500秒未更新");
    EXPECT_FALSE(coordinator.pass({}, start + 2s).failure);
    coordinator.start_stream({});
    EXPECT_FALSE(coordinator.pass({}, start + 2s).failure);
    coordinator.begin_detection();
    EXPECT_TRUE(coordinator.pass({}, start + 2s).failure);
}

TEST(InputCoordinator, AStopRequestedBeforeTheLoopBeginsEndsThatLoopAlone) {
    InputCoordinator coordinator(32);
    int passes = 0;
    const auto count_and_stop = [&](const SampleQueue::Samples&) {
        ++passes;
        coordinator.request_stop();
    };
    coordinator.request_stop();
    coordinator.run(count_and_stop);
    EXPECT_EQ(passes, 0);
    coordinator.run(count_and_stop);
    EXPECT_EQ(passes, 1);
}

TEST(InputCoordinator, StreamsWhileReadersAndControlsRace) {
    InputCoordinator coordinator(512);
    coordinator.start_stream({.stop_on_stale = false});
    const auto reader = [&](const std::stop_token& stop, Side side) {
        for (std::int64_t index = 1; !stop.stop_requested(); ++index) {
            coordinator.submit_sample(
                fake_sample({.side = side, .arrival = platform::now(), .packet_index = index, .parsed_batch_size = 4}));
            platform::sleep_until(platform::now() + 500us);
        }
    };
    const std::jthread left(reader, Side::left);
    const std::jthread right(reader, Side::right);
    const std::jthread controls([&](const std::stop_token& stop) {
        for (int round = 0; !stop.stop_requested(); ++round) {
            if (round < 100) {
                coordinator.stop_stream();
                coordinator.reset_connection();
                coordinator.start_stream({.stop_on_stale = false});
            }
            EXPECT_LE(coordinator.diagnostics().engine.release.buffer.points, resampled_queue_capacity);
            platform::sleep_until(platform::now() + 200us);
        }
    });

    coordinator.run([&](SampleQueue::Samples samples) {
        const PassReport report = coordinator.pass(std::move(samples), platform::now());
        EXPECT_FALSE(report.error);
        if (report.point && report.point->logical_tick == 40) coordinator.request_stop();
    });
}

}  // namespace
}  // namespace kivrel
