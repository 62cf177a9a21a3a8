// Where the arbiter's inputs wait for its thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>

#include "realtime/output/arbiter_inputs.h"

namespace kivrel {

inline constexpr std::size_t direction_queue_capacity = 200;

/// One slot in which the newest fast window wins, served ahead of a bounded queue of direction updates: strength
/// follows the wearer however far the model lags. Safe on any thread; only `take` waits.
class Inbox {
public:
    using Item = std::variant<FastWindow, DirectionUpdate>;

    /// The time from one opening to the next closing. A thread serves one shift, so one that is still busy when
    /// the inbox closes and opens again ends all the same.
    enum class Shift : std::uint64_t {};

    /// Nothing when it is open already.
    std::optional<Shift> open();

    /// Drops whatever is waiting.
    void close();

    /// Closes it for good: it never opens again. Whether it was open.
    bool seal();

    bool is_open() const;
    bool is_current(Shift shift) const;

    /// False while closed. A full queue drops its oldest update.
    bool put(DirectionUpdate update);
    bool put(FastWindow window);

    /// Waits for an item; nothing once the shift is over.
    std::optional<Item> take(Shift shift);

    /// How many windows were replaced before they were taken.
    std::int64_t overwrites() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Shift> shift_;
    bool sealed_ = false;
    std::uint64_t openings_ = 0;
    std::optional<FastWindow> slot_;
    std::deque<DirectionUpdate> queue_;
    std::int64_t overwrites_ = 0;
};

}  // namespace kivrel
