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

/// While nothing is lost, batches pair by their sequence numbers, however far apart they arrived. After a loss
/// the numbers no longer correspond, so the next pair is found by arrival time and carries a gap mark.
///
/// After a clear the numbers are only assumed to correspond: a stream that starts between the two sides' reads of one
/// moment holds the later side's read of it alone, its partner having come before the start. So the first pair since
/// the clear, whether by the numbers or after a loss by arrival, takes the nearer partner: the earlier head is that
/// lone batch when its own side's next batch lies nearer the other head, and is dropped; heads far enough apart to
/// leave doubt, but within a batch interval, wait for that batch. A first pair by the numbers whose arrivals lie
/// beyond the tolerance shows them a moment apart: it carries a gap mark, and the next pair is found by arrival time.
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

    /// The cut rule. A side's samples are cut into batches by count, whatever shape its reads have, so that a read
    /// that reaches the engine in pieces, or a transport that spreads each batch over several reads, loses nothing.
    /// Only a break in the side's packet sequence can put the count off the bounds of a moment: a lost sample or read,
    /// a sample dropped from the full pending buffer, or the start of a stream, which may fall inside a read. After a
    /// break, a side whose reads usually hold one batch each (`reads_hold_a_batch`) takes up the count again at its
    /// next read of that size, an unbroken run that a pause opens, and drops what came before it as one lost batch;
    /// any other side has no sign of where a moment begins, and carries on by count.
    void form_batches(Side side, PhysicalMode mode, bool reads_hold_a_batch);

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
        bool cut_aligned = false;  ///< The count began at a read, and the sequence has not broken since.
        bool dropped_while_seeking = false;
        std::int64_t last_raw_index = 0;  ///< Of the sample appended last.
        std::int64_t next_batch_sequence = 0;
        std::int64_t last_packet_index = 0;
        std::size_t raw_queue_overflow = 0;
        std::size_t completed_batch_max_depth = 0;
        std::size_t unmatched_batch_overflow = 0;
    };

    PhysicalBatch cut_batch(Side side, std::size_t size);
    bool seek_whole_read(Side side, std::size_t size);
    std::optional<Side> unpairable_head(PhysicalMode locked) const;
    std::optional<Side> lone_first_head() const;
    bool awaits_nearer_partner() const;
    Side earlier_head() const;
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
