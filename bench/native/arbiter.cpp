// Prints the microseconds from submitting a full window to its packet, median and p99, and then the same for a
// bare hand-off through a condition variable. The two take turns, so that they meet the same load.
#include "realtime/output/arbiter.h"

#include <algorithm>
#include <condition_variable>
#include <iostream>
#include <random>
#include <semaphore>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace {

using namespace kivrel;

/// Times hand-offs to a thread that has gone to sleep, as it has between two bursts of the sensors.
class Laps {
public:
    void time(auto hand_off) {
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
        const Instant start = platform::now();
        hand_off();
        arrived_.acquire();
        laps_.emplace_back(arrival_ - start);
    }

    void arrive() {
        arrival_ = platform::now();
        arrived_.release();
    }

    void print() {
        std::ranges::sort(laps_);
        std::cout << laps_[laps_.size() / 2].count() << ' ' << laps_[laps_.size() * 99 / 100].count() << '\n';
    }

private:
    std::counting_semaphore<> arrived_{0};
    Instant arrival_;
    std::vector<std::chrono::duration<double, std::micro>> laps_;
};

/// The real block, under a name that no driver reads.
class TimedBlock final : public PacketSink {
public:
    explicit TimedBlock(Laps& laps) : laps_(laps) {}

    void write(const MotionPacket& packet) override {
        block_.write(packet);
        laps_.arrive();
    }
    void close() override { block_.close(); }

private:
    PacketBlock block_{"MotionVectorBench"};
    Laps& laps_;
};

class SilentHost final : public ArbiterHost {
public:
    Join start_thread(std::function<void()> body) override {
        thread_ = std::thread(std::move(body));
        return [this](Seconds) { thread_.join(); };
    }
    void deliver(ArbiterReport) override {}
    void report_error(std::exception_ptr error) override { std::rethrow_exception(error); }

private:
    std::thread thread_;
};

class BareHandOff {
public:
    explicit BareHandOff(Laps& laps)
        : thread_([this, &laps] {
              std::unique_lock lock(mutex_);
              for (;; laps.arrive()) {
                  changed_.wait(lock, [this] { return order_.has_value(); });
                  if (*std::exchange(order_, std::nullopt) == Order::quit) return;
              }
          }) {}
    ~BareHandOff() { send(Order::quit); }

    void wake() { send(Order::arrive); }

private:
    enum class Order { arrive, quit };

    void send(Order order) {
        {
            const std::scoped_lock lock(mutex_);
            order_ = order;
        }
        changed_.notify_one();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Order> order_;
    std::jthread thread_;
};

ArbiterSettings full_window_settings() {
    ArbiterSettings settings{.accel = {.window_size = fast_window_max_points}};
    settings.thresholds.configs.values.fill({EnergyMode::magnitude_mean, 0.0, 9.0, 1.0, 2.0});
    return settings;
}

FastWindow full_window() {
    FastWindow window{.points = std::vector<Point>(fast_window_max_points), .batch_starts = {0, 8, 16, 24, 32, 40}};
    std::minstd_rand random;
    for (Point& point : window.points) std::ranges::generate(point, [&] { return std::normal_distribution{}(random); });
    return window;
}

}  // namespace

int main() {
    Laps ours;
    Laps bare;
    const auto arbiter = std::make_shared<OutputArbiter>(
        full_window_settings(), ArbiterOptions{.packet_sink = std::make_unique<TimedBlock>(ours)},
        std::make_shared<SilentHost>());
    BareHandOff hand_off(bare);
    const FastWindow window = full_window();

    arbiter->start();
    ours.time([&] {
        arbiter->submit(DirectionUpdate{.filtered_direction = "前进", .model_window_source = platform::now()});
    });
    for (int round = 0; round < 4000; ++round) {
        ours.time([&] { arbiter->submit(window); });
        bare.time([&] { hand_off.wake(); });
    }
    arbiter->stop();
    ours.print();
    bare.print();
}
