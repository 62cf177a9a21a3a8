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
        note_loss();
    }
    lane.raw_pending.push_back(std::move(sample));
}

void Pairer::form_batches(Side side, PhysicalMode mode, BatchCut cut) {
    Lane& lane = lanes_[side];
    const std::size_t size = batch_size(mode);
    for (;;) {
        if (cut == BatchCut::within_reads) drop_unfinished_reads(side, size);
        if (lane.raw_pending.size() < size) return;
        if (lane.completed_batches.size() >= completed_batch_capacity) drop_head(side);
        lane.completed_batches.push_back(cut_batch(side, size));
        lane.completed_batch_max_depth = std::max(lane.completed_batch_max_depth, lane.completed_batches.size());
        if (lane.completed_batches.back().source_sequence_gap) note_loss();
    }
}

std::optional<BatchPair> Pairer::next_pair(PhysicalMode locked) {
    while (!lanes_.left.completed_batches.empty() && !lanes_.right.completed_batches.empty()) {
        const std::optional<Side> stray = unpairable_head(locked);
        if (!stray) return take_heads(locked);
        drop_head(*stray);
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

/// Where the next read begins before a batch is full, the samples before it can make no batch of one read.
void Pairer::drop_unfinished_reads(Side side, std::size_t size) {
    std::deque<RawSample>& pending = lanes_[side].raw_pending;
    while (pending.size() > 1) {
        const auto batch_end = pending.begin() + static_cast<std::ptrdiff_t>(std::min(size, pending.size()));
        const auto next_read = std::find_if(std::next(pending.begin()), batch_end,
                                            [](const RawSample& sample) { return sample.opens_burst; });
        if (next_read == batch_end) return;
        pending.erase(pending.begin(), next_read);
        count_dropped_batch(side);
    }
}

std::optional<Side> Pairer::unpairable_head(PhysicalMode locked) const {
    // Before the lock a side cuts by its own guess, which a partial first burst makes wrong.
    for (const Side side : both_sides) {
        if (lanes_[side].completed_batches.front().samples.size() != batch_size(locked)) return side;
    }
    const PhysicalBatch& left = lanes_.left.completed_batches.front();
    const PhysicalBatch& right = lanes_.right.completed_batches.front();
    if (alignment_ && alignment_->offset == left.sequence - right.sequence) return std::nullopt;

    const Nanoseconds center_delta = left.arrival.center() - right.arrival.center();
    if (std::chrono::abs(center_delta) <= pair_center_tolerance) return std::nullopt;
    return center_delta < Nanoseconds::zero() ? Side::left : Side::right;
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
