/*
 * Hands items over under one mutex, with a condition variable whose waiter checks the shift number
 * as well as the slot and the queue. Closing clears that number, so later puts are refused and a
 * waiting `take` returns nothing.
 */
#include "realtime/output/inbox.h"

#include <utility>

namespace kivrel {

std::optional<Inbox::Shift> Inbox::open() {
    const std::scoped_lock lock(mutex_);
    if (shift_ || sealed_) return std::nullopt;
    shift_ = Shift{++openings_};
    return shift_;
}

void Inbox::close() {
    std::optional<FastWindow> dropped;  // Outlives the lock: letting go of its context may call the host.
    const std::scoped_lock lock(mutex_);
    shift_.reset();
    slot_.swap(dropped);
    queue_.clear();
    changed_.notify_all();
}

bool Inbox::seal() {
    bool was_open = false;
    {
        const std::scoped_lock lock(mutex_);
        // Set in a block of its own because `close` locks the same mutex. An `open` that slips in
        // between the two steps already finds the inbox sealed.
        sealed_ = true;
        was_open = shift_.has_value();
    }
    close();
    return was_open;
}

bool Inbox::is_open() const {
    const std::scoped_lock lock(mutex_);
    return shift_.has_value();
}

bool Inbox::is_current(Shift shift) const {
    const std::scoped_lock lock(mutex_);
    return shift_ == shift;
}

bool Inbox::put(DirectionUpdate update) {
    {
        const std::scoped_lock lock(mutex_);
        if (!shift_) return false;
        if (queue_.size() == direction_queue_capacity) queue_.pop_front();
        queue_.push_back(std::move(update));
    }
    changed_.notify_one();
    return true;
}

bool Inbox::put(FastWindow window) {
    std::optional<FastWindow> replaced;  // As in `close`.
    {
        const std::scoped_lock lock(mutex_);
        if (!shift_) return false;
        replaced = std::exchange(slot_, std::move(window));
        if (replaced) ++overwrites_;
    }
    changed_.notify_one();
    return true;
}

std::optional<Inbox::Item> Inbox::take(Shift shift) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return shift_ != shift || slot_ || !queue_.empty(); });
    // Tested before the contents: a thread of shift 1 that wakes after a reopening as shift 2 must
    // leave the new items to its successor.
    if (shift_ != shift) return std::nullopt;
    if (slot_) return *std::exchange(slot_, std::nullopt);
    DirectionUpdate oldest = std::move(queue_.front());
    queue_.pop_front();
    return oldest;
}

std::int64_t Inbox::overwrites() const {
    const std::scoped_lock lock(mutex_);
    return overwrites_;
}

}  // namespace kivrel
