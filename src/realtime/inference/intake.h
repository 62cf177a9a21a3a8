// The queues through which the host's threads reach the worker's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace kivrel {

/// One second of points.
inline constexpr std::int64_t point_queue_capacity = 200;

/// Any thread may submit, and none waits for the one that takes.
///
/// Points and settings may be the host's objects, whose destruction runs the host's code. So they are only ever
/// moved under the lock: whatever is discarded is declared before the lock, to die after its release. The taker is
/// woken after the release too, or it would wake only to wait for the lock, at the cost of a second wake a point.
template <class Point, class Settings>
class Intake {
public:
    struct Stop {};
    struct RuntimeSettings {
        Settings settings;
    };
    struct HomepagePosition {
        double position;
    };
    struct LiveMappingSettings {
        Settings settings;
    };
    /// The backlog is gone. The next point is the one to start afresh from.
    struct InputRecovery {};
    struct NextPoint {
        Point point;
        std::int64_t queued_behind;
        std::int64_t dropped_total;
    };
    using Message =
        std::variant<Stop, RuntimeSettings, HomepagePosition, LiveMappingSettings, InputRecovery, NextPoint>;

    /// A point that found the queue full, and how many were discarded for it.
    struct Overflow {
        Point point;
        std::int64_t discarded;
    };

    /// A point of another epoch than the last discards the backlog and is queued. One that finds the queue full
    /// discards it too, but comes back, for the caller to mark and pass to `recover_from`.
    [[nodiscard]] std::optional<Overflow> submit_point(Point point, std::int64_t epoch) {
        std::optional<std::deque<Point>> backlog;
        {
            const std::scoped_lock lock(mutex_);
            const bool same_stream = std::exchange(epoch_, epoch) == epoch;
            if (!same_stream || std::ssize(points_) == point_queue_capacity) {
                backlog.emplace().swap(points_);
                dropped_ += std::ssize(*backlog);
                if (same_stream) return Overflow{std::move(point), point_queue_capacity};
            }
            points_.push_back(std::move(point));
        }
        arrival_.notify_one();
        return std::nullopt;
    }

    /// Replaces the point of a recovery that has not begun, so at most one InputRecovery waits.
    void recover_from(Point point) {
        std::optional<Point> replaced(std::move(point));
        {
            const std::scoped_lock lock(mutex_);
            recovery_point_.swap(replaced);
            if (!replaced) controls_.emplace_back(InputRecovery{});
        }
        arrival_.notify_one();
    }

    /// The newest replaces one that is unread.
    void submit_live_mapping(Settings settings) {
        std::optional<Settings> replaced(std::move(settings));
        {
            const std::scoped_lock lock(mutex_);
            live_mapping_.swap(replaced);
        }
        arrival_.notify_one();
    }

    template <class Control>
        requires std::same_as<Control, Stop> || std::same_as<Control, RuntimeSettings> ||
                 std::same_as<Control, HomepagePosition>
    void submit_control(Control control) {
        {
            const std::scoped_lock lock(mutex_);
            controls_.emplace_back(std::move(control));
        }
        arrival_.notify_one();
    }

    /// Control messages first, then the points to recover from, then live mapping settings, then points.
    std::optional<Message> take() {
        const std::scoped_lock lock(mutex_);
        if (!controls_.empty()) {
            if (std::holds_alternative<InputRecovery>(controls_.front())) replay_.push_back(pop(recovery_point_));
            return pop(controls_);
        }
        if (!replay_.empty()) return next_point(replay_);
        if (live_mapping_) return LiveMappingSettings{pop(live_mapping_)};
        if (!points_.empty()) return next_point(points_);
        return std::nullopt;
    }

    /// Returns once there is something to take, or after `limit`.
    void wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        arrival_.wait_for(lock, limit, [this] {
            return !controls_.empty() || !replay_.empty() || live_mapping_ || !points_.empty();
        });
    }

private:
    template <class Item>
    static Item pop(std::deque<Item>& queue) {
        Item item = std::move(queue.front());
        queue.pop_front();
        return item;
    }

    template <class Item>
    static Item pop(std::optional<Item>& slot) {
        return std::exchange(slot, std::nullopt).value();
    }

    NextPoint next_point(std::deque<Point>& queue) {
        Point point = pop(queue);
        return {std::move(point), std::ssize(replay_) + std::ssize(points_), dropped_};
    }

    std::mutex mutex_;
    std::condition_variable arrival_;
    std::deque<Message> controls_;
    std::optional<Settings> live_mapping_;
    std::deque<Point> points_;
    std::optional<Point> recovery_point_;
    std::deque<Point> replay_;
    std::int64_t epoch_ = 0;
    std::int64_t dropped_ = 0;
};

}  // namespace kivrel
