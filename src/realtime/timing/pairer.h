// Cuts each side's samples into batches and finds the left and right batches that belong together.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "realtime/timing/constants.h"
#include "realtime/timing/records.h"

namespace kivrel {

struct BatchPair {
    PerSide<PhysicalBatch> batches;
    Pairing pairing;
};

/// The trail: how much later the left batch of a moment arrives than the right one, as the centre distance (left
/// minus right) of the recent pairs shows it. It belongs to the two sensors' phases and moves slowly, so a loss keeps
/// it; a new stream knows none, and takes it as 0.
class TrailEstimate {
public:
    /// The median of the recent pairs' centre distances; 0 before the first.
    Nanoseconds value() const { return value_; }

    /// How far beyond half a batch interval the trail must lie for the sides to realign now; nothing while less than
    /// a majority of the window has shown it. Normally `realign_margin`, so that a steady trail near the half does not
    /// flip back and forth; none at the pair that first fills the window, since the pairs before it rest on one
    /// comparison of arrivals, which the jitter of the reads can mislead. So a wrong first pair is mended within a
    /// third of a second, or at the latest when the window fills.
    std::optional<Nanoseconds> realign_beyond() const;

    void observe(Nanoseconds center_delta);

    /// Moves every pair seen by `by`, as if each had paired with its neighbouring moment instead.
    void shift(Nanoseconds by);

private:
    void update();

    std::array<Nanoseconds, trail_window_pairs> recent_{};
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    bool filled_now_ = false;
    Nanoseconds value_{};
};

/// The pairing rule. The left and right batches of one moment arrive the trail apart (`TrailEstimate`). While
/// nothing is lost, batches pair by their sequence numbers, as long as each pair's centre distance stays within half a
/// batch interval of the trail. Every other pair is found by arrival, by one rule, whatever led to it: the first pair
/// of a stream, the pair after a loss, a gap or a realignment. By arrival, the pair is the two heads whose centre
/// distance lies nearest the trail; a head with no partner that near (its partner was lost, or came before the start)
/// is a lone batch, dropped and counted, and the next pair carries a gap mark. When the trail passes half a batch
/// interval, by a margin that keeps a trail near the half from flipping back and forth, the neighbouring moment of
/// the other side is nearer: the sides realign to it through the same rule, and the next pair carries a gap mark. A
/// pair whose centres lie beyond the tolerance carries a gap mark on any path.
///
/// Known and kept: a side that trails by more than half a batch interval cannot be told from one that leads by the
/// rest without a clock both sensors share, so it pairs as the leading one.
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
    /// A read of the batch size is one batch whatever its packet numbers say: numbers that skip mark it as a gap. Only
    /// what puts the count off the bounds of a moment takes the cut up again: a read of another length, which shows
    /// as a read that begins inside a batch after packets were lost; a sample dropped from the full pending buffer; or
    /// the start of a stream, which may fall inside a read. Then a side whose reads usually hold one batch each
    /// (`reads_hold_a_batch`) takes up the count again at its next read of that size, and drops what came before it as
    /// one lost batch; any other side has no sign of where a moment begins, and carries on by count.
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
        bool cut_aligned = false;  ///< The count began at a read, and no read has shown it off since.
        bool dropped_while_seeking = false;
        std::int64_t next_batch_sequence = 0;
        std::int64_t last_packet_index = 0;  ///< Of the latest batch that carried one.
        std::size_t raw_queue_overflow = 0;
        std::size_t completed_batch_max_depth = 0;
        std::size_t unmatched_batch_overflow = 0;
    };

    /// What the rule makes of the two heads found by arrival.
    enum class ByArrival { pair, drop_left, drop_right, wait };

    bool opens_read_off_count(const Lane& lane, const RawSample& sample) const;
    PhysicalBatch cut_batch(Side side, std::size_t size);
    bool seek_read_start(Side side, std::size_t size);
    bool pairs_by_sequence() const;
    ByArrival by_arrival() const;
    Nanoseconds off_trail(const PhysicalBatch& left, const PhysicalBatch& right) const;
    BatchPair take_heads(PhysicalMode locked);
    void realign_if_neighbour_nearer();
    void drop_head(Side side);
    void count_dropped_batch(Side side);
    void note_loss();

    PerSide<Lane> lanes_;
    std::optional<std::int64_t> sequence_offset_;  ///< Left minus right; nothing while the sides are not aligned.
    TrailEstimate trail_;
    bool pending_pair_gap_ = false;
    std::int64_t paired_batch_index_ = 0;
};

}  // namespace kivrel
