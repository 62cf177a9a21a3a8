// Cuts each side's samples into batches and finds the left and right batches that belong together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "realtime/timing/records.h"

namespace kivrel {

struct BatchPair {
    PerSide<PhysicalBatch> batches;
    Pairing pairing;
};

/// A sensor whose transport reads each hold one batch has its batches cut within a read, so that a read cut short
/// by a lost sample loses only itself: cut by count, every later batch would span two reads, wait for the second and
/// pair with the other side's batch of another moment. Any other sensor is cut by count, and loses nothing.
enum class BatchCut { by_count, within_reads };

/// While nothing is lost, batches pair by their sequence numbers, however far apart they arrived. After a loss
/// the numbers no longer correspond, so the next pair is found by arrival time and carries a gap mark.
///
/// After a clear the numbers are only assumed to correspond: a stream that starts between the two sides' reads of one
/// moment holds the later side's read of it alone, its partner having come before the start. The first pair still
/// goes by the numbers, but if its arrivals lie beyond the pairing tolerance it shows them a moment apart: it carries
/// a gap mark, and the next pair is found by arrival time, dropping the batch whose partner the lone one took.
class Pairer {
public:
    struct SideFigures {
        std::size_t raw_depth = 0;
        std::size_t raw_overflow = 0;
        std::size_t batch_depth = 0;
        std::size_t batch_max_depth = 0;
        std::size_t unmatched_batches = 0;
    };

    void append_raw(RawSample sample);
    void form_batches(Side side, PhysicalMode mode, BatchCut cut);

    /// Drops, on the way, the batches that can have no partner.
    std::optional<BatchPair> next_pair(PhysicalMode locked);

    /// The pair just handed out could not be used, so the next one follows a gap.
    void note_lost_pair() { pending_pair_gap_ = true; }

    std::int64_t paired_batch_count() const { return paired_batch_index_; }
    SideFigures figures(Side side) const;

private:
    struct Lane {
        std::deque<RawSample> raw_pending;
        std::deque<PhysicalBatch> completed_batches;
        std::int64_t next_batch_sequence = 0;
        std::int64_t last_packet_index = 0;
        std::size_t raw_queue_overflow = 0;
        std::size_t completed_batch_max_depth = 0;
        std::size_t unmatched_batch_overflow = 0;
    };

    PhysicalBatch cut_batch(Side side, std::size_t size);
    void drop_unfinished_reads(Side side, std::size_t size);
    std::optional<Side> unpairable_head(PhysicalMode locked) const;
    BatchPair take_heads(PhysicalMode locked);
    bool disproves_assumed_offset(const Pairing& pairing) const;
    void drop_head(Side side);
    void count_dropped_batch(Side side);
    void note_loss();

    /// How the two sides' batch sequences correspond while they are aligned.
    struct Alignment {
        std::int64_t offset = 0;  ///< Left minus right.
        bool shown = false;       ///< A pair has shown the offset; a clear only assumes it.
    };

    PerSide<Lane> lanes_;
    std::optional<Alignment> alignment_ = Alignment{};  ///< Nothing while the sides are not aligned.
    bool pending_pair_gap_ = false;
    std::int64_t paired_batch_index_ = 0;
};

}  // namespace kivrel
