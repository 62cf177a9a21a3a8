/*
 * Drives the output arbiter against a fake game and a host with real threads, and checks that
 * after any stop the game is left at rest: no stick movement, no button and no key held. Single
 * scenarios force a stop in the middle of an event or abandon the arbiter, and a stress test mixes
 * random calls from several threads with calls and exceptions from the report callback. The last
 * test covers only how long a prediction stays current.
 */
#include "realtime/output/arbiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "support/errors.h"

namespace kivrel {
namespace {

using namespace std::chrono_literals;

// With the settings below, walk lies between the two movement thresholds of 1 and 2, and sprint
// lies above the sprint threshold of 3.
constexpr double walk = 1.5;
constexpr double sprint = 4.0;

/// What the game sees. It has no lock: ThreadSanitizer checks that the arbiter drives one device at a time.
struct Game {
    MotionPacket packet;
    std::set<VirtualKey> keys_down;
    // Runs inside the packet write, on whichever thread the arbiter writes from, so a test can act
    // in mid-event.
    std::function<void()> on_packet = [] {};
};

class GameSink final : public PacketSink {
public:
    explicit GameSink(Game& game) : game_(game) {}

    void write(const MotionPacket& packet) override {
        // Stored before the hook runs, for the hook reads it.
        game_.packet = packet;
        game_.on_packet();
    }
    void close() override {}

private:
    Game& game_;
};

class TestHost final : public ArbiterHost {
public:
    std::function<void(const ArbiterReport&)> on_report = [](const ArbiterReport&) {};

    // Gives back a function that waits up to a limit for the body to end, while the thread itself
    // stays here to be joined. Threads that have ended are dropped first; one that calls this from
    // its own body is not yet marked as ended, so it never joins itself.
    Join start_thread(std::function<void()> body) override {
        const std::scoped_lock lock(mutex_);
        // A stress run starts a thread at every restart; each one kept unjoined holds the sanitizers' memory.
        std::erase_if(threads_, [](const Started& started) { return is_ready(started.ended); });
        std::promise<void> end;
        const std::shared_future<void> ended = end.get_future();
        std::jthread thread([body = std::move(body), end = std::move(end)]() mutable {
            body();
            // The body's last trace: once this is set, joining the thread takes no more than a
            // moment.
            end.set_value();
        });
        const std::thread::id id = thread.get_id();
        threads_.push_back({std::move(thread), ended});
        return [ended, id](Seconds limit) {
            // A report callback may stop the arbiter from the arbiter's own thread, which would
            // otherwise wait out the whole limit for itself.
            if (id != std::this_thread::get_id()) ended.wait_for(limit);
        };
    }
    void deliver(ArbiterReport report) override { on_report(report); }
    // Dropped, for the stress test throws from its callback on purpose.
    void report_error(std::exception_ptr) override {}

    // Call it once the arbiter has been stopped: the threads are joined without a limit, so a body
    // that still runs would block it.
    void join_all() {
        std::vector<Started> started;  // Joined after the lock is let go, so that no join waits while holding it.
        {
            const std::scoped_lock lock(mutex_);
            started.swap(threads_);
        }
    }

private:
    struct Started {
        std::jthread thread;
        std::shared_future<void> ended;
    };

    static bool is_ready(const std::shared_future<void>& ended) {
        return ended.wait_for(std::chrono::seconds{0}) == std::future_status::ready;
    }

    std::mutex mutex_;
    std::vector<Started> threads_;
};

ArbiterSettings sprinting_settings() {
    ArbiterSettings settings{.sprint = {.enabled = true, .threshold = 3.0}};
    settings.thresholds.configs.values.fill(
        {.mode = EnergyMode::magnitude_mean, .max_energy = 9.0, .threshold_low = 1.0, .threshold_high = 2.0});
    return settings;
}

DirectionUpdate heading(Direction direction, Instant source = platform::now()) {
    return {.filtered_direction = std::string(display_text(direction)), .model_window_source = source};
}

// One point is zero and the other has 2 * energy on a single axis, so the mean magnitude is the
// energy asked for: for walk, (0 + 3) / 2 = 1.5.
FastWindow window_of(double energy) {
    FastWindow window{.points = std::vector<Point>(2), .batch_starts = {0}};
    window.points[1][0] = 2 * energy;
    return window;
}

class Arbiter : public testing::Test {
protected:
    Arbiter() {
        // Keeps the set of keys held as the game would see it; a key left in it after a stop is
        // one that was never released.
        const auto send_key = [this](VirtualKey key, bool pressed) {
            if (pressed) game.keys_down.insert(key);
            if (!pressed) game.keys_down.erase(key);
            return true;
        };
        arbiter = std::make_shared<OutputArbiter>(
            sprinting_settings(),
            ArbiterOptions{.packet_sink = std::make_unique<GameSink>(game), .key_sender = send_key}, host);
    }

    // Checks the arbiter's own account as well as what the game got, for either could be right
    // without the other.
    void expect_rest() const {
        EXPECT_EQ(arbiter->snapshot()->event, OutputEvent::force_stop);
        EXPECT_TRUE(game.keys_down.empty());
        EXPECT_EQ(game.packet.x, 0.0F);
        EXPECT_EQ(game.packet.y, 0.0F);
        EXPECT_EQ(game.packet.held_button_mask, 0U);
    }

    /// One operation, as a careless host might choose it.
    void act_at_random(std::minstd_rand& random, bool may_stop) const {
        const auto below = [&](unsigned bound) { return static_cast<unsigned>(random() % bound); };
        const auto any_settings = [&] {
            ArbiterSettings settings = sprinting_settings();
            settings.keyboard_mode = below(2) == 0;
            settings.sprint.mode = below(3) == 0 ? SprintMode::toggle : SprintMode::hold;
            settings.sprint.button_id = below(4);  // The last is no button.
            settings.sprint_key = below(2) == 0 ? VirtualKey::shift : VirtualKey::w;
            // Now and then the low threshold, 5, is above the high one, 2, so settings that
            // contradict themselves arrive too.
            if (below(8) == 0) settings.thresholds.configs[ThresholdGroup::lateral].threshold_low = 5.0;
            return settings;
        };
        try {
            // Of 64 choices, 0 to 6 are control calls and the other 57 submit a window or a
            // heading, so that the arbiter is mostly busy with events when a control call comes.
            switch (const unsigned choice = below(64)) {
                case 0: return may_stop ? arbiter->stop() : void();
                case 1: return arbiter->start();
                case 2: return arbiter->force_stop();
                case 3: return arbiter->update_runtime_settings(any_settings());
                case 4: return arbiter->update_settings(any_settings());
                case 5: return arbiter->update_homepage_position(below(3) / 2.0);
                case 6: return void(arbiter->snapshot());
                default:
                    if (choice % 2 == 0) return void(arbiter->submit(window_of(below(2) == 0 ? walk : sprint)));
                    arbiter->submit(heading(below(2) == 0 ? Direction::forward : every<Direction>[below(4)]));
                    std::this_thread::yield();
            }
        } catch (const ValueError&) {  // From undoing a sprint on no button.
        }
    }

    /// Starts the arbiter, steers forward and, once that is out, sends a window to sprint. Gives that window's event.
    std::future<void> steer_into_sprint() {
        // The first event is expected to be the direction update, and any other kind counts as the
        // sprint. Each promise can be fulfilled only once.
        host->on_report = [this](const ArbiterReport& report) {
            if (report.event) (report.event->event == OutputEvent::direction_update ? steered_ : sprinted_).set_value();
        };
        arbiter->start();
        arbiter->submit(heading(Direction::forward));
        // The heading must be out before the window goes in, or the sprint might have no direction
        // to go with.
        steered_.get_future().wait();
        arbiter->submit(window_of(sprint));
        return sprinted_.get_future();
    }

    Game game;
    std::shared_ptr<TestHost> host = std::make_shared<TestHost>();
    std::shared_ptr<OutputArbiter> arbiter;

private:
    std::promise<void> steered_;
    std::promise<void> sprinted_;
};

TEST_F(Arbiter, AStopForcedInMidEventHasTheLastWord) {
    std::future<void> stopper;
    std::promise<void> stopping;
    game.on_packet = [&] {
        // The stick has moved, and the sprint press of the same event is still to come.
        if (game.packet.y == 0.0F || stopper.valid()) return;
        // The stop comes from another thread, as a host's would, while this one is still inside
        // the event's packet write.
        stopper = std::async(std::launch::async, [&] { arbiter->force_stop(); });
        // The wait has to be bounded: the stop may itself be waiting for this event to end, which
        // cannot happen before the callback returns.
        stopper.wait_for(50ms);  // Its chance to overtake.
        // Only after this may the test's own thread touch the stopper, which is assigned here on
        // another thread.
        stopping.set_value();
    };
    const std::future<void> sprinted = steer_into_sprint();
    stopping.get_future().wait();
    stopper.wait();
    // Waits for the event's report as well, so that a sprint press that came after the stop would
    // be seen by the check.
    sprinted.wait();
    expect_rest();

    arbiter->stop();
    host->join_all();
}

TEST_F(Arbiter, AnAbandonedArbiterRestsForGood) {
    steer_into_sprint().wait();
    // Without a button held, the rest expected below would prove nothing.
    ASSERT_NE(game.packet.held_button_mask, 0U);

    // Replaces the handler of steer_into_sprint, whose promises are used up, so that a further
    // event would make it throw.
    host->on_report = [](const ArbiterReport&) {};
    arbiter->abandon();
    expect_rest();
    // Neither a start nor a window may bring an abandoned arbiter back.
    arbiter->start();
    EXPECT_FALSE(arbiter->running());
    EXPECT_FALSE(arbiter->submit(window_of(sprint)));
    arbiter->stop();
    host->join_all();
}

class ArbiterUnderStress : public Arbiter, public testing::WithParamInterface<unsigned> {};

TEST_P(ArbiterUnderStress, EndsAtRest) {
    const bool may_stop = GetParam() % 2 == 0;  // The first stop silences the keyboard for good.
    std::atomic<unsigned> events = 0;
    // Calls back into the arbiter from within its own report, next to the calls of the four
    // threads, and sometimes fails.
    host->on_report = [&](const ArbiterReport& report) {
        if (!report.event) return;
        const unsigned count = ++events;
        if (count % 53 == 0) arbiter->force_stop();
        if (count % 71 == 0) throw Error("a callback failed");
        if (may_stop && count % 97 == 0) arbiter->stop();
    };
    arbiter->start();
    {
        // The threads join at the end of this block, so no caller is active during the final stop.
        std::vector<std::jthread> callers;
        // Where the callers stop the arbiter faster than its threads get to serve, as under Wine, the events may
        // never come: the bound on actions ends such a run all the same.
        constexpr unsigned actions = 25'000;
        for (unsigned caller = 1; caller <= 4; ++caller) {
            // Seed 0 gives the callers 1 to 4, seed 1 gives 5 to 8 and so on, so no two callers in
            // the suite share a sequence.
            callers.emplace_back([&, seed = GetParam() * 4 + caller] {
                std::minstd_rand random(seed);
                for (unsigned action = 0; action < actions && events < 300; ++action) act_at_random(random, may_stop);
            });
        }
    }
    Failures unsupported_button;
    // The last random settings may name no button, so this stop can throw as in act_at_random; the
    // arbiter must be at rest all the same.
    unsupported_button.attempt([&] { arbiter->stop(); });
    host->join_all();
    expect_rest();
}

// Even seeds let the callers stop the arbiter and odd ones do not, ten of each.
INSTANTIATE_TEST_SUITE_P(Seeds, ArbiterUnderStress, testing::Range(0U, 20U));

TEST(MotionMixer, APredictionIsCurrentForExactlyOneSecond) {
    const Instant source{5s};
    const auto mode_at = [&](Instant now) {
        // A new mixer for each time, so that no answer depends on an earlier one.
        return MotionMixer(AccelerationFrame::raw_imu).follow(heading(Direction::left, source), {}, now).latency_mode;
    };
    // A source slightly ahead of now counts as current, not as an error.
    EXPECT_EQ(mode_at(source - 5ms), LatencyMode::normal);
    EXPECT_EQ(mode_at(source + 1s), LatencyMode::normal);
    EXPECT_EQ(mode_at(source + 1s + 1ns), LatencyMode::fresh_energy_fallback);
}

}  // namespace
}  // namespace kivrel
