// The coordinator loop's latest passes, each with the deadline it kept, for the bench to measure points against.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "support/time.h"

namespace kivrel {

/// One pass of the loop.
struct PassRecord {
    Instant deadline;         ///< What the pass slept to.
    Instant woke;             ///< The clock reading the pass worked with, which its point carries as its consume time.
    Instant ended;            ///< The reading from which the next deadline was set.
    bool reanchored = false;  ///< It ended past the next deadline, so the next pass starts a new grid.
};

/// A fixed ring of the latest passes. One thread writes, without a lock or an allocation, so the loop pays a few
/// stores a pass; any thread may read at any time and gets whole records only.
class PassLog {
public:
    /// How many records a reading gives at most: ten seconds of passes.
    static constexpr std::size_t capacity = 2047;

    /// From the loop's thread only.
    void write(const PassRecord& record) noexcept {
        const std::uint64_t index = written_.load(std::memory_order_relaxed);
        Slot& slot = slots_[index % slot_count];
        // Stored with release, so that a reader that sees any part of this record then sees `written_` at `index` or
        // later, and knows that the record it overwrites is no longer whole.
        slot.deadline.store(record.deadline.time_since_epoch().count(), std::memory_order_release);
        slot.woke.store(record.woke.time_since_epoch().count(), std::memory_order_release);
        slot.ended.store(record.ended.time_since_epoch().count(), std::memory_order_release);
        slot.reanchored.store(record.reanchored, std::memory_order_release);
        written_.store(index + 1, std::memory_order_release);
    }

    /// Oldest first: every record that stayed whole while it was read.
    std::vector<PassRecord> read() const {
        const std::uint64_t written = written_.load(std::memory_order_acquire);
        std::vector<PassRecord> records;
        records.reserve(capacity);
        for (std::uint64_t index = first_whole(written); index < written; ++index) {
            const Slot& slot = slots_[index % slot_count];
            records.push_back({.deadline = instant(slot.deadline),
                               .woke = instant(slot.woke),
                               .ended = instant(slot.ended),
                               .reanchored = slot.reanchored.load(std::memory_order_acquire)});
        }
        // Whatever the writer has begun meanwhile shows in `written_` now: the records it may have overwritten go.
        const std::uint64_t dropped = first_whole(written_.load(std::memory_order_relaxed)) - first_whole(written);
        records.erase(records.begin(),
                      records.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(dropped, records.size())));
        return records;
    }

private:
    struct Slot {
        std::atomic<std::int64_t> deadline{0};
        std::atomic<std::int64_t> woke{0};
        std::atomic<std::int64_t> ended{0};
        std::atomic<bool> reanchored{false};
    };

    /// One slot more than a reading gives, for the record being written.
    static constexpr std::size_t slot_count = capacity + 1;

    /// The oldest record that no write begun since `written` records were done can have reached.
    static std::uint64_t first_whole(std::uint64_t written) { return written > capacity ? written - capacity : 0; }

    static Instant instant(const std::atomic<std::int64_t>& stamp) {
        return Instant{Nanoseconds{stamp.load(std::memory_order_acquire)}};
    }

    std::array<Slot, slot_count> slots_;
    std::atomic<std::uint64_t> written_{0};
};

}  // namespace kivrel
