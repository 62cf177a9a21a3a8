#include "realtime/timing/pairer.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <utility>

namespace kivrel {
namespace {

/// Zero when no sample is numbered.
std::int64_t last_known_index(std::span<const RawSample> samples) {
    std::int64_t last = 0;
    for (const RawSample& sample : samples) {
        if (sample.facts.packet_index > 0) last = sample.facts.packet_index;
    }
    return last;
}

/// Whether every sample is numbered and the numbers run on from `previous`, where that is known.
bool runs_on_from(std::int64_t previous, std::span<const RawSample> samples) {
    for (const RawSample& sample : samples) {
        const std::int64_t index = sample.facts.packet_index;
        if (index <= 0 || (previous > 0 && index - 1 != previous)) return false;
        previous = index;
    }
    return true;
}

/// Whether two samples in a row show packets lost between them. An unnumbered one shows nothing.
bool breaks_sequence(std::int64_t previous, std::int64_t index) {
    return previous > 0 && index > 0 && index - 1 != previous;
}

/// A head's own next batch comes a batch interval after it, and can be nearer the other head only when the two lie
/// more than half an interval apart. Heads nearer than a quarter leave no doubt, whatever the jitter of the reads.
constexpr Nanoseconds first_pair_doubt = batch_interval / 4;

Nanoseconds distance(const PhysicalBatch& batch, Instant center) {
    return std::chrono::abs(batch.arrival.center() - center);
}

ArrivalSpan arrival_span(std::span<const RawSample> samples) {
    const auto [first, last] =
        std::ranges::minmax_element(samples, {}, [](const RawSample& sample) { return sample.facts.arrival; });
    return {first->facts.arrival, last->facts.arrival};
}

}  // namespace

void Pairer::append_raw(RawSample sample) {
    Lane& lane = lanes_[sample.facts.side];
    if (lane.raw_pending.size() >= raw_pending_capacity) {
        lane.raw_pending.pop_front();
        ++lane.raw_queue_overflow;
        lane.cut_aligned = false;
        note_loss();
    }
    const std::int64_t index = sample.facts.packet_index;
    if (breaks_sequence(std::exchange(lane.last_raw_index, index), index)) lane.cut_aligned = false;
    lane.raw_pending.push_back(std::move(sample));
}

void Pairer::form_batches(Side side, PhysicalMode mode, bool reads_hold_a_batch) {
    Lane& lane = lanes_[side];
    const std::size_t size = batch_size(mode);
    if (!lane.cut_aligned && reads_hold_a_batch && !seek_whole_read(side, size)) return;
    while (lane.raw_pending.size() >= size) {
        if (lane.completed_batches.size() >= completed_batch_capacity) drop_head(side);
        lane.completed_batches.push_back(cut_batch(side, size));
        lane.completed_batch_max_depth = std::max(lane.completed_batch_max_depth, lane.completed_batches.size());
        if (lane.completed_batches.back().source_sequence_gap) note_loss();
    }
}

std::optional<BatchPair> Pairer::next_pair(PhysicalMode locked) {
    while (!lanes_.left.completed_batches.empty() && !lanes_.right.completed_batches.empty()) {
        if (const std::optional<Side> stray = unpairable_head(locked)) {
            drop_head(*stray);
            continue;
        }
        return awaits_nearer_partner() ? std::nullopt : std::optional(take_heads(locked));
    }
    return std::nullopt;
}

Pairer::SideFigures Pairer::figures(Side side) const {
    const Lane& lane = lanes_[side];
    return {.raw_depth = lane.raw_pending.size(),
            .raw_overflow = lane.raw_queue_overflow,
            .batch_depth = lane.completed_batches.size(),
            .batch_max_depth = lane.completed_batch_max_depth,
            .unmatched_batches = lane.unmatched_batch_overflow};
}

PhysicalBatch Pairer::cut_batch(Side side, std::size_t size) {
    Lane& lane = lanes_[side];
    const auto first = lane.raw_pending.begin();
    const auto last = first + static_cast<std::ptrdiff_t>(size);
    PhysicalBatch batch{.side = side, .sequence = lane.next_batch_sequence++};
    batch.samples.assign(std::make_move_iterator(first), std::make_move_iterator(last));
    lane.raw_pending.erase(first, last);

    batch.arrival = arrival_span(batch.samples);
    // A sensor that does not number its packets gives no sign of a loss.
    if (const std::int64_t index = last_known_index(batch.samples); index > 0) {
        batch.source_sequence_gap = !runs_on_from(std::exchange(lane.last_packet_index, index), batch.samples);
    }
    return batch;
}

/// Drops the samples before the side's next read of `size`, and says whether that read has come whole.
bool Pairer::seek_whole_read(Side side, std::size_t size) {
    Lane& lane = lanes_[side];
    std::deque<RawSample>& pending = lane.raw_pending;
    const auto ends_run = [](const RawSample& before, const RawSample& sample) {
        return sample.opens_burst || breaks_sequence(before.facts.packet_index, sample.facts.packet_index);
    };
    auto start = pending.begin();
    while (start != pending.end()) {
        if (!start->opens_burst) {
            ++start;
            continue;
        }
        const auto window_end = start + static_cast<std::ptrdiff_t>(std::min<std::size_t>(size, pending.end() - start));
        const auto broken = std::adjacent_find(start, window_end, ends_run);
        if (broken == window_end) break;
        start = std::next(broken);
    }
    if (start != pending.begin()) {
        pending.erase(pending.begin(), start);
        if (!std::exchange(lane.dropped_while_seeking, true)) count_dropped_batch(side);
    }
    if (pending.size() < size) return false;
    lane.cut_aligned = true;
    lane.dropped_while_seeking = false;
    return true;
}

std::optional<Side> Pairer::unpairable_head(PhysicalMode locked) const {
    // Before the lock a side cuts by its own guess, which a partial first burst makes wrong.
    for (const Side side : both_sides) {
        if (lanes_[side].completed_batches.front().samples.size() != batch_size(locked)) return side;
    }
    if (const std::optional<Side> lone = lone_first_head()) return lone;
    const PhysicalBatch& left = lanes_.left.completed_batches.front();
    const PhysicalBatch& right = lanes_.right.completed_batches.front();
    if (alignment_ && alignment_->offset == left.sequence - right.sequence) return std::nullopt;

    const Nanoseconds center_delta = left.arrival.center() - right.arrival.center();
    if (std::chrono::abs(center_delta) <= pair_center_tolerance) return std::nullopt;
    return center_delta < Nanoseconds::zero() ? Side::left : Side::right;
}

/// The earlier head of a first pair, when its own side's next batch lies nearer the other head.
std::optional<Side> Pairer::lone_first_head() const {
    if (paired_batch_index_ > 0) return std::nullopt;
    const Side earlier = earlier_head();
    const std::deque<PhysicalBatch>& queue = lanes_[earlier].completed_batches;
    if (queue.size() < 2) return std::nullopt;
    const Instant other =
        lanes_[earlier == Side::left ? Side::right : Side::left].completed_batches.front().arrival.center();
    return distance(queue[1], other) < distance(queue[0], other) ? std::optional(earlier) : std::nullopt;
}

/// Whether the heads of a first pair must wait for the earlier side's next batch to tell which partner is nearer.
/// A lone batch lies less than a batch interval before the other side's first: heads further apart are no start
/// between the reads of one moment.
bool Pairer::awaits_nearer_partner() const {
    if (paired_batch_index_ > 0 || lanes_[earlier_head()].completed_batches.size() >= 2) return false;
    const Nanoseconds apart =
        distance(lanes_.left.completed_batches.front(), lanes_.right.completed_batches.front().arrival.center());
    return apart > first_pair_doubt && apart <= batch_interval;
}

Side Pairer::earlier_head() const {
    return lanes_.left.completed_batches.front().arrival.center() <=
                   lanes_.right.completed_batches.front().arrival.center()
               ? Side::left
               : Side::right;
}

BatchPair Pairer::take_heads(PhysicalMode locked) {
    BatchPair pair;
    for (const Side side : both_sides) {
        pair.batches[side] = std::move(lanes_[side].completed_batches.front());
        lanes_[side].completed_batches.pop_front();
    }
    const auto& [left, right] = pair.batches;
    const bool follows_loss = std::exchange(pending_pair_gap_, false);
    pair.pairing = {.sequence = ++paired_batch_index_,
                    .mode = locked,
                    .batch_sequence = {left.sequence, right.sequence},
                    .arrival = {left.arrival, right.arrival}};
    const bool joins_two_moments = disproves_assumed_offset(pair.pairing);
    if (joins_two_moments) {
        alignment_.reset();
    } else {
        alignment_ = Alignment{.offset = left.sequence - right.sequence, .shown = true};
    }
    pair.pairing.source_sequence_gap =
        follows_loss || joins_two_moments || left.source_sequence_gap || right.source_sequence_gap;
    return pair;
}

/// Only a pair on the offset that a clear assumed can join two moments: any other shows the offset by its numbers
/// after an aligned pair, or by its arrivals.
bool Pairer::disproves_assumed_offset(const Pairing& pairing) const {
    return alignment_ && !alignment_->shown && std::chrono::abs(pairing.center_delta()) > pair_center_tolerance;
}

void Pairer::drop_head(Side side) {
    lanes_[side].completed_batches.pop_front();
    count_dropped_batch(side);
}

void Pairer::count_dropped_batch(Side side) {
    ++lanes_[side].unmatched_batch_overflow;
    note_loss();
}

void Pairer::note_loss() {
    pending_pair_gap_ = true;
    alignment_.reset();
}

}  // namespace kivrel
