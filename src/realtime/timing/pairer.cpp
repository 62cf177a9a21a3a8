#include "realtime/timing/pairer.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <utility>

namespace kivrel {
namespace {

/// Follows a side's packet numbers over a stretch of samples. A sensor that numbers its packets numbers every one,
/// each one more than the one before; one that numbers none shows no loss.
class PacketRun {
public:
    /// `previous` is the number that came last before the stretch, 0 when none is known.
    explicit PacketRun(std::int64_t previous) : previous_(previous), last_known_(previous) {}

    void add(const RawSample& sample) {
        const std::int64_t index = sample.facts.packet_index;
        if (index > 0) {
            numbered_ = true;
            last_known_ = index;
        }
        if (index <= 0 || (previous_ > 0 && index - 1 != previous_)) broken_ = true;
        previous_ = index;
    }

    bool lost_packets() const { return numbered_ && broken_; }
    bool numbered() const { return numbered_; }
    std::int64_t last_known() const { return last_known_; }

private:
    std::int64_t previous_;
    std::int64_t last_known_;
    bool numbered_ = false;
    bool broken_ = false;
};

ArrivalSpan arrival_span(std::span<const RawSample> samples) {
    const auto [first, last] =
        std::ranges::minmax_element(samples, {}, [](const RawSample& sample) { return sample.facts.arrival; });
    return {first->facts.arrival, last->facts.arrival};
}

}  // namespace

void TrailEstimate::observe(Nanoseconds center_delta) {
    recent_[next_] = center_delta;
    next_ = (next_ + 1) % recent_.size();
    filled_now_ = count_ + 1 == recent_.size();
    count_ = std::min(count_ + 1, recent_.size());
    update();
}

std::optional<Nanoseconds> TrailEstimate::realign_beyond() const {
    if (count_ <= recent_.size() / 2) return std::nullopt;
    return filled_now_ ? Nanoseconds::zero() : realign_margin;
}

void TrailEstimate::shift(Nanoseconds by) {
    for (Nanoseconds& delta : recent_) delta += by;
    update();
}

void TrailEstimate::update() {
    std::array<Nanoseconds, trail_window_pairs> sorted = recent_;
    const auto end = sorted.begin() + static_cast<std::ptrdiff_t>(count_);
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(count_ / 2);
    std::nth_element(sorted.begin(), middle, end);
    value_ = count_ == 0 ? Nanoseconds::zero() : *middle;
}

void Pairer::append_raw(RawSample sample) {
    Lane& lane = lanes_[sample.facts.side];
    if (lane.raw_pending.size() >= raw_pending_capacity) {
        lane.raw_pending.pop_front();
        ++lane.raw_queue_overflow;
        lane.cut_aligned = false;
        note_loss();
    }
    if (opens_read_off_count(lane, sample)) lane.cut_aligned = false;
    lane.raw_pending.push_back(std::move(sample));
}

void Pairer::form_batches(Side side, PhysicalMode mode, bool reads_hold_a_batch) {
    Lane& lane = lanes_[side];
    const std::size_t size = batch_size(mode);
    if (!lane.cut_aligned && reads_hold_a_batch && !seek_read_start(side, size)) return;
    while (lane.raw_pending.size() >= size) {
        if (lane.completed_batches.size() >= completed_batch_capacity) drop_head(side);
        lane.completed_batches.push_back(cut_batch(side, size));
        lane.completed_batch_max_depth = std::max(lane.completed_batch_max_depth, lane.completed_batches.size());
        if (lane.completed_batches.back().source_sequence_gap) note_loss();
    }
}

std::optional<BatchPair> Pairer::next_pair(PhysicalMode locked) {
    while (!lanes_.left.completed_batches.empty() && !lanes_.right.completed_batches.empty()) {
        // Before the lock a side cuts by its own guess, which a partial first burst makes wrong.
        const auto misfit = std::ranges::find_if(both_sides, [&](Side side) {
            return lanes_[side].completed_batches.front().samples.size() != batch_size(locked);
        });
        if (misfit != both_sides.end()) {
            drop_head(*misfit);
            continue;
        }
        if (pairs_by_sequence()) return take_heads(locked);
        sequence_offset_.reset();
        switch (by_arrival()) {
            case ByArrival::pair: return take_heads(locked);
            case ByArrival::drop_left: drop_head(Side::left); break;
            case ByArrival::drop_right: drop_head(Side::right); break;
            case ByArrival::wait: return std::nullopt;
        }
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

/// Whether `sample` begins a read inside a batch after packets were lost, so that the read before it had another
/// length than the batch. A read that reaches the engine in pieces also goes on inside a batch, but loses nothing.
bool Pairer::opens_read_off_count(const Lane& lane, const RawSample& sample) const {
    if (!lane.cut_aligned || !sample.opens_burst || lane.raw_pending.empty()) return false;
    PacketRun run(lane.last_packet_index);
    for (const RawSample& pending : lane.raw_pending) run.add(pending);
    run.add(sample);
    return run.lost_packets();
}

PhysicalBatch Pairer::cut_batch(Side side, std::size_t size) {
    Lane& lane = lanes_[side];
    const auto first = lane.raw_pending.begin();
    const auto last = first + static_cast<std::ptrdiff_t>(size);
    PhysicalBatch batch{.side = side, .sequence = lane.next_batch_sequence++};
    batch.samples.assign(std::make_move_iterator(first), std::make_move_iterator(last));
    lane.raw_pending.erase(first, last);

    batch.arrival = arrival_span(batch.samples);
    PacketRun run(lane.last_packet_index);
    for (const RawSample& sample : batch.samples) run.add(sample);
    batch.source_sequence_gap = run.lost_packets();
    if (run.numbered()) lane.last_packet_index = run.last_known();
    return batch;
}

/// Drops the samples before the side's next read of at least `size` samples, and says whether that read has come.
bool Pairer::seek_read_start(Side side, std::size_t size) {
    Lane& lane = lanes_[side];
    std::deque<RawSample>& pending = lane.raw_pending;
    auto start = std::ranges::find_if(pending, &RawSample::opens_burst);
    while (start != pending.end()) {
        const auto window_end = start + static_cast<std::ptrdiff_t>(std::min<std::size_t>(size, pending.end() - start));
        const auto next_read = std::ranges::find_if(std::next(start), window_end, &RawSample::opens_burst);
        if (next_read == window_end) break;
        start = next_read;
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

bool Pairer::pairs_by_sequence() const {
    const PhysicalBatch& left = lanes_.left.completed_batches.front();
    const PhysicalBatch& right = lanes_.right.completed_batches.front();
    return sequence_offset_ == left.sequence - right.sequence &&
           std::chrono::abs(off_trail(left, right)) <= batch_interval / 2;
}

/// A head's own next batch comes a batch interval after it. So heads that lie within a quarter of an interval of the
/// trail are each other's nearest partners whatever the jitter of the reads, and of heads further off than half an
/// interval the earlier one has no partner. Between the two, the earlier head's own next batch tells, and the rule
/// waits for it.
Pairer::ByArrival Pairer::by_arrival() const {
    const PhysicalBatch& left = lanes_.left.completed_batches.front();
    const PhysicalBatch& right = lanes_.right.completed_batches.front();
    const Nanoseconds off = off_trail(left, right);
    const Side earlier = off < Nanoseconds::zero() ? Side::left : Side::right;
    const ByArrival drop_earlier = earlier == Side::left ? ByArrival::drop_left : ByArrival::drop_right;
    if (std::chrono::abs(off) <= batch_interval / 4) return ByArrival::pair;
    if (std::chrono::abs(off) > batch_interval / 2) return drop_earlier;
    const std::deque<PhysicalBatch>& queue = lanes_[earlier].completed_batches;
    if (queue.size() < 2) return ByArrival::wait;
    const Nanoseconds next_off = earlier == Side::left ? off_trail(queue[1], right) : off_trail(left, queue[1]);
    return std::chrono::abs(next_off) < std::chrono::abs(off) ? drop_earlier : ByArrival::pair;
}

/// How far two batches' centre distance lies from the trail: below zero when the left one came early for it.
Nanoseconds Pairer::off_trail(const PhysicalBatch& left, const PhysicalBatch& right) const {
    return left.arrival.center() - right.arrival.center() - trail_.value();
}

BatchPair Pairer::take_heads(PhysicalMode locked) {
    BatchPair pair;
    for (const Side side : both_sides) {
        pair.batches[side] = std::move(lanes_[side].completed_batches.front());
        lanes_[side].completed_batches.pop_front();
    }
    const auto& [left, right] = pair.batches;
    pair.pairing = {.sequence = ++paired_batch_index_,
                    .mode = locked,
                    .batch_sequence = {left.sequence, right.sequence},
                    .arrival = {left.arrival, right.arrival}};
    const Nanoseconds center_delta = pair.pairing.center_delta();
    pair.pairing.source_sequence_gap = std::exchange(pending_pair_gap_, false) || left.source_sequence_gap ||
                                       right.source_sequence_gap ||
                                       std::chrono::abs(center_delta) > pair_center_tolerance;
    sequence_offset_ = left.sequence - right.sequence;
    trail_.observe(center_delta);
    realign_if_neighbour_nearer();
    return pair;
}

/// Past half an interval, the other side's neighbouring moment lies nearer the trail than the partner the numbers
/// give: the pairs found by arrival from here on take it, and the partner left over is the lone batch.
void Pairer::realign_if_neighbour_nearer() {
    const Nanoseconds trail = trail_.value();
    const std::optional<Nanoseconds> beyond = trail_.realign_beyond();
    if (!beyond || std::chrono::abs(trail) <= batch_interval / 2 + *beyond) return;
    trail_.shift(trail > Nanoseconds::zero() ? -batch_interval : batch_interval);
    note_loss();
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
    sequence_offset_.reset();
}

}  // namespace kivrel
