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
    const auto count_and_stop = [&](const SampleQueue::Samples&, Instant) {
        ++passes;
        coordinator.request_stop();
    };
    coordinator.request_stop();
    coordinator.run(count_and_stop);
    EXPECT_EQ(passes, 0);
    coordinator.run(count_and_stop);
    EXPECT_EQ(passes, 1);
}

TEST(InputCoordinator, LogsEachPassWithTheDeadlineItKept) {
    InputCoordinator coordinator(32);
    std::vector<Instant> wakes;
    coordinator.run([&](const SampleQueue::Samples&, Instant woke) {
        wakes.push_back(woke);
        if (wakes.size() == 2) {
            while (platform::now() < woke + 6ms) {
            }  // Past the next deadline however early the pass woke.
        }
        if (wakes.size() == 4) coordinator.request_stop();
    });

    const std::vector<PassRecord> passes = coordinator.passes().read();
    ASSERT_EQ(passes.size(), wakes.size());
    for (std::size_t index = 0; index < passes.size(); ++index) {
        const PassRecord& pass = passes[index];
        EXPECT_EQ(pass.woke, wakes[index]);
        EXPECT_LE(pass.deadline, pass.woke);
        EXPECT_LE(pass.woke, pass.ended);
        EXPECT_EQ(pass.reanchored, pass.ended > pass.deadline + logical_interval) << "pass " << index;
        if (index + 1 < passes.size()) {
            EXPECT_EQ(passes[index + 1].deadline, next_poll_deadline(pass.deadline, pass.ended));
        }
    }
    EXPECT_TRUE(passes[1].reanchored);
}

TEST(PassLog, KeepsTheLatestPassesOldestFirst) {
    PassLog log;
    constexpr std::size_t written = PassLog::capacity + 3;
    for (std::size_t index = 0; index < written; ++index) {
        const Instant deadline{Nanoseconds{static_cast<std::int64_t>(index) * logical_interval.count()}};
        log.write(
            {.deadline = deadline, .woke = deadline + 1us, .ended = deadline + 2us, .reanchored = index % 2 == 1});
    }
    const std::vector<PassRecord> passes = log.read();
    ASSERT_EQ(passes.size(), PassLog::capacity);
    EXPECT_EQ(passes.front().deadline, Instant{3 * logical_interval});
    EXPECT_EQ(passes.front().woke, Instant{3 * logical_interval + 1us});
    EXPECT_TRUE(passes.front().reanchored);
    EXPECT_FALSE(passes[1].reanchored);
    EXPECT_EQ(passes.back().ended, Instant{static_cast<std::int64_t>(written - 1) * logical_interval + 2us});
    EXPECT_TRUE(passes.back().reanchored);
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
            EXPECT_LE(coordinator.passes().read().size(), PassLog::capacity);
            platform::sleep_until(platform::now() + 200us);
        }
    });

    coordinator.run([&](SampleQueue::Samples samples, Instant now) {
        const PassReport report = coordinator.pass(std::move(samples), now);
        EXPECT_FALSE(report.error);
        if (report.point && report.point->logical_tick == 40) coordinator.request_stop();
    });
}

}  // namespace
}  // namespace kivrel
