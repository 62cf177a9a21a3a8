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

/// What a side's recent reads show of where its moments begin.
struct ReadShape {
    bool reads_hold_a_batch = false;  ///< Its reads usually hold one batch of the locked size each.
    bool read_ended = false;          ///< Its latest read has ended: no sample has followed it within a read's pause.
};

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

    /// A pair one of whose batches came bunched with its side's batch before it, as reads held back and then handed
    /// over at once do, shows the hold and not the trail: it stays out, and takes out the pair before it, the first
    /// of the bunch, which was held back the longest.
    void observe(Nanoseconds center_delta, bool bunched);

    /// How far the trail may lie from half a read interval and still rest on the wrong side of it: the median's
    /// spread, which shrinks as the window holds more pairs.
    Nanoseconds margin() const;

    /// Whether the trail rests on its evidence, for the rest of the stream. That is so from the first pair that finds
    /// it clear of the half (`clear_of_half`) once the window has been full and no realignment was made so lately
    /// that the next may undo it; and after two windows' pairs in any case, so that a trail that rests at the half
    /// does not mark every pair.
    bool settled() const { return settled_; }
    void settle(bool clear_of_half);

    /// Whether enough pairs have come since the last realignment for another one not to be a flip back.
    bool may_realign() const { return since_realignment_ >= realign_spacing_pairs; }

    /// Moves every pair seen by one read interval towards zero, as if each had paired with its neighbouring moment.
    void realign(Nanoseconds read_interval);

private:
    void add(Nanoseconds center_delta);
    void drop_newest();
    void update();

    std::array<Nanoseconds, trail_window_pairs> recent_{};
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    std::size_t seen_ = 0;
    std::size_t since_realignment_ = realign_spacing_pairs;
    bool last_bunched_ = false;
    bool settled_ = false;
    Nanoseconds value_{};
};

/// The pairing rule. The left and right batches of one moment arrive the trail apart (`TrailEstimate`). While the
/// sides' sequence numbers still tell the moment, batches pair by them, whatever their arrivals, since a transport that
/// holds reads back moves arrivals and not moments. They tell it while nothing is lost, and across a loss that a side's
/// packet numbers place (see `form_batches`): the batch it shortened keeps its number, so the head whose partner it
/// was is dropped as a lone batch and the offset holds. Pairs by sequence must also lie within half a read interval of
/// the trail while the offset is not yet confirmed by a pair of batches that came in their own time, or where a side
/// without packet numbers cannot show a loss. Every other pair is found by arrival, by one rule, whatever led to
/// it: the first pair of a stream, the pair after a loss that the numbers cannot place, a gap or a realignment. By
/// arrival, the pair is the two heads whose centre distance lies nearest the trail; a head with no partner that near
/// (its partner was lost, or came before the start) is a lone batch, dropped and counted, and the next pair carries a
/// gap mark. A pair whose centres lie beyond the tolerance carries a gap mark on any path.
///
/// The watch, at every pair: when the trail lies beyond half the read interval that the sensors' rate shows, by more
/// than the margin of its evidence, the other side's neighbouring moment is nearer. The sides then realign to it
/// through the same rule; that pair and the next carry a gap mark. Until the trail has settled, a pair whose trail lies
/// within the margin of the half may still be moved, and carries a gap mark too.
///
/// Known and kept: within about a millisecond of the half the two candidates lie as near as the jitter of the reads,
/// so a trail there may rest on either side of it, and one that drifts through it is mended only once it lies the
/// margin beyond; once the trail has settled, the pairs it joins with the neighbouring moment meanwhile carry no gap
/// mark. And a side that trails by more than half a read interval cannot be told from one that leads by the
/// rest without a clock both sensors share, so it pairs as the leading one.
class Pairer {
public:
    struct SideFigures {
        std::size_t raw_depth = 0;
        std::size_t raw_overflow = 0;
        std::size_t batch_depth = 0;
        std::size_t batch_max_depth = 0;
        std::size_t unmatched_batches = 0;
        std::size_t repeated_samples = 0;
    };

    void append_raw(RawSample sample);

    /// A packet handed over again is no sample: the engine drops it, and it is only counted here.
    void count_repeat(Side side) { ++lanes_[side].repeated_samples; }

    /// The cut rule. While a side's packet numbers run on from where its count was taken up at a read, they are the
    /// sensor's own count of its samples: a batch holds the numbers from where a read of the batch size began, in
    /// steps of the batch size, so a lost sample shortens its own batch, which is dropped as lost, and no other. Only a
    /// read of the batch size whose numbers skip, the reader having moved a later packet into a lost one's place, is
    /// one batch whatever its numbers say, and the count follows its numbers from there. That is known only once the
    /// read has ended (`read_ended`, or the next read has begun), for a read that goes on past the batch size is reads
    /// held back and handed over at once, which show no bounds but their numbers.
    ///
    /// Where a numbered read of the batch size whose numbers run on begins elsewhere than a batch, the count went off
    /// the reads (a loss cut by count, as beside a wrap): the cut is taken up again at the next batch that such a read
    /// places, and what came before it is dropped as one lost batch.
    ///
    /// A side whose numbers have not run on since the cut began (none carried, or one fell back, as at a wrap or a
    /// restart) is cut by count, whatever shape its reads have, so that a read that reaches the engine in pieces, or
    /// a transport that spreads each batch over several reads, loses nothing; its numbers take the count over again
    /// at the next batch that begins with one. While the count is off the bounds of a moment
    /// (`Lane::count_on_reads`), a side whose reads usually hold one batch each (`reads_hold_a_batch`) first takes it
    /// up again at its next read of that size, and drops what came before it as one lost batch. Any other side has no
    /// sign of where a moment begins, and carries on by count.
    void form_batches(Side side, PhysicalMode mode, ReadShape reads);

    /// Drops, on the way, the batches that can have no partner. `read_interval` is the time between two reads of the
    /// locked size, as the sensors' rate shows it.
    std::optional<BatchPair> next_pair(PhysicalMode locked, Nanoseconds read_interval);

    /// Whether both sides have a batch waiting, so that `next_pair` may find one.
    bool has_heads() const { return !lanes_.left.completed_batches.empty() && !lanes_.right.completed_batches.empty(); }

    /// The pair just handed out could not be used, so the next one follows a gap.
    void note_lost_pair() { pending_pair_gap_ = true; }

    std::int64_t paired_batch_count() const { return paired_batch_index_; }
    SideFigures figures(Side side) const;

private:
    /// The numbers of one of a side's reads.
    struct ReadSeen {
        std::int64_t first = 0;
        std::int64_t last = 0;
        std::size_t samples = 0;
        bool runs_on = false;  ///< Each number is one more than the one before.

        void add(std::int64_t index);
    };

    struct Lane {
        std::deque<RawSample> raw_pending;
        ReadSeen open_read;
        std::optional<ReadSeen> ended_read;  ///< The read before the open one, until the cut has weighed it.
        std::deque<PhysicalBatch> completed_batches;
        /// The count began at a read, and nothing has put it off the bounds of a moment since: a read of another
        /// length, which shows as a read that begins inside a batch after packets were lost; a sample dropped from
        /// the full pending buffer; or the start of the stream, which may fall inside a read.
        bool count_on_reads = false;
        /// The packet number at which the next batch begins, while the count is on the reads and the side's numbers
        /// have run on since it began.
        std::optional<std::int64_t> next_batch_start;
        bool dropped_while_seeking = false;
        std::int64_t next_batch_sequence = 0;
        std::int64_t last_packet_index = 0;  ///< The last number cut or dropped from the pending samples.
        std::optional<Instant> last_batch_center;
        std::size_t raw_queue_overflow = 0;
        std::size_t repeated_samples = 0;
        std::size_t completed_batch_max_depth = 0;
        std::size_t unmatched_batch_overflow = 0;
    };

    enum class Found { by_sequence, by_arrival };

    /// What the rule makes of the two heads found by arrival.
    enum class ByArrival { pair, drop_left, drop_right, wait };

    /// What the numbers make of the samples at the head of a side's pending buffer.
    enum class Slot { whole, short_of_samples, fell_back, waiting };
    struct SlotFill {
        Slot slot = Slot::waiting;
        std::size_t samples = 0;  ///< Of the head's samples, those that belong to the batch.
    };

    static bool opens_read_inside_batch_after_loss(const Lane& lane, const RawSample& sample);
    static void lose_count(Lane& lane);
    static void count_by_numbers_from(Lane& lane, std::optional<std::int64_t> start);
    void take_up_phase_of_read(Side side, std::size_t size, const ReadSeen& read);
    static SlotFill fill_by_numbers(const Lane& lane, std::size_t size, bool read_ended);
    bool cut_by_numbers(Side side, std::size_t size, bool read_ended);
    bool cut_by_count(Side side, std::size_t size);
    void drop_short_batch(Side side, std::size_t samples, std::size_t size);
    enum class Numbered { by_slot, by_count };
    void push_batch(Side side, std::size_t size, Numbered numbered);
    PhysicalBatch cut_batch(Side side, std::size_t size);
    bool seek_read_start(Side side, std::size_t size);
    std::optional<Side> lone_by_sequence() const;
    void drop_lone_head(Side side);
    bool offset_trusted(const PhysicalBatch& left, const PhysicalBatch& right) const;
    bool pairs_by_sequence() const;
    ByArrival by_arrival() const;
    Nanoseconds off_trail(const PhysicalBatch& left, const PhysicalBatch& right) const;
    BatchPair take_heads(PhysicalMode locked, Found found);
    bool watch_trail();
    void drop_head(Side side);
    void count_dropped_batch(Side side);
    void pair_next_by_arrival();

    PerSide<Lane> lanes_;
    std::optional<std::int64_t> sequence_offset_;  ///< Left minus right; nothing while the sides are not aligned.
    bool offset_confirmed_ = false;  ///< A pair of batches that came in their own time has kept to the offset.
    TrailEstimate trail_;
    Nanoseconds read_interval_ = batch_interval;
    bool pending_pair_gap_ = false;
    std::int64_t paired_batch_index_ = 0;
};

}  // namespace kivrel
