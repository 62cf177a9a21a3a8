#include "realtime/timing/pairer.h"

#include <algorithm>
#include <cmath>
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

/// Where the first read begins that no other read cuts short of `size` samples; where the last read begins when none
/// has come that far yet, and the end when no read begins.
std::size_t first_whole_read(const std::deque<RawSample>& pending, std::size_t size) {
    std::optional<std::size_t> start;
    for (std::size_t place = 0; place < pending.size(); ++place) {
        if (pending[place].opens_burst) start = place;
        if (start && place + 1 - *start == size) return *start;
    }
    return start.value_or(pending.size());
}

}  // namespace

void TrailEstimate::observe(Nanoseconds center_delta, bool bunched) {
    ++since_realignment_;
    if (!bunched) {
        add(center_delta);
    } else if (!last_bunched_) {
        drop_newest();
    }
    last_bunched_ = bunched;
    update();
}

void TrailEstimate::add(Nanoseconds center_delta) {
    recent_[next_] = center_delta;
    next_ = (next_ + 1) % recent_.size();
    count_ = std::min(count_ + 1, recent_.size());
    ++seen_;
}

void TrailEstimate::drop_newest() {
    if (count_ == 0) return;
    next_ = (next_ + recent_.size() - 1) % recent_.size();
    --count_;
}

Nanoseconds TrailEstimate::margin() const {
    const double pairs = static_cast<double>(std::max<std::size_t>(count_, 1));
    return std::chrono::duration_cast<Nanoseconds>(realign_margin_spread / std::sqrt(pairs));
}

void TrailEstimate::settle(bool clear_of_half) {
    const bool filled = seen_ >= recent_.size();
    settled_ = settled_ || (filled && may_realign() && clear_of_half) || seen_ >= 2 * recent_.size();
}

void TrailEstimate::realign(Nanoseconds read_interval) {
    const Nanoseconds by = value_ > Nanoseconds::zero() ? -read_interval : read_interval;
    for (Nanoseconds& delta : recent_) delta += by;
    since_realignment_ = 0;
    update();
}

/// The window's pairs are the `count_` slots just before `next_`.
void TrailEstimate::update() {
    if (count_ == 0) {
        value_ = Nanoseconds::zero();
        return;
    }
    std::array<Nanoseconds, trail_window_pairs> sorted{};
    for (std::size_t place = 0; place < count_; ++place)
        sorted[place] = recent_[(next_ + recent_.size() - count_ + place) % recent_.size()];
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(count_ / 2);
    std::nth_element(sorted.begin(), middle, sorted.begin() + static_cast<std::ptrdiff_t>(count_));
    value_ = *middle;
}

void Pairer::append_raw(RawSample sample) {
    Lane& lane = lanes_[sample.facts.side];
    if (lane.raw_pending.size() >= raw_pending_capacity) {
        lane.raw_pending.pop_front();
        ++lane.raw_queue_overflow;
        lose_count(lane);
        pair_next_by_arrival();
    }
    if (!lane.next_batch_start && opens_read_inside_batch_after_loss(lane, sample)) lose_count(lane);
    if (sample.opens_burst) {
        if (lane.open_read.samples > 0) lane.ended_read = lane.open_read;
        lane.open_read = {};
    }
    lane.open_read.add(sample.facts.packet_index);
    lane.raw_pending.push_back(std::move(sample));
}

void Pairer::ReadSeen::add(std::int64_t index) {
    runs_on = index > 0 && (samples == 0 || (runs_on && index == last + 1));
    if (samples++ == 0) first = index;
    last = index;
}

void Pairer::form_batches(Side side, PhysicalMode mode, ReadShape reads) {
    Lane& lane = lanes_[side];
    const std::size_t size = batch_size(mode);
    if (!lane.count_on_reads && reads.reads_hold_a_batch && !seek_read_start(side, size)) return;
    if (const std::optional<ReadSeen> read = std::exchange(lane.ended_read, std::nullopt);
        read && lane.next_batch_start)
        take_up_phase_of_read(side, size, *read);
    while (lane.next_batch_start ? cut_by_numbers(side, size, reads.read_ended) : cut_by_count(side, size)) {
    }
}

std::optional<BatchPair> Pairer::next_pair(PhysicalMode locked, Nanoseconds read_interval) {
    read_interval_ = read_interval;
    while (!lanes_.left.completed_batches.empty() && !lanes_.right.completed_batches.empty()) {
        // Before the lock a side cuts by its own guess, which a partial first burst makes wrong.
        const auto misfit = std::ranges::find_if(both_sides, [&](Side side) {
            return lanes_[side].completed_batches.front().samples.size() != batch_size(locked);
        });
        if (misfit != both_sides.end()) {
            drop_head(*misfit);
            continue;
        }
        if (const std::optional<Side> lone = lone_by_sequence()) {
            drop_lone_head(*lone);
            continue;
        }
        if (pairs_by_sequence()) return take_heads(locked, Found::by_sequence);
        sequence_offset_.reset();
        switch (by_arrival()) {
            case ByArrival::pair: return take_heads(locked, Found::by_arrival);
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
            .unmatched_batches = lane.unmatched_batch_overflow,
            .repeated_samples = lane.repeated_samples};
}

/// Whether `sample` begins a read inside a batch after packets were lost, so that the read before it had another
/// length than the batch. A read that reaches the engine in pieces also goes on inside a batch, but loses nothing.
bool Pairer::opens_read_inside_batch_after_loss(const Lane& lane, const RawSample& sample) {
    if (!lane.count_on_reads || !sample.opens_burst || lane.raw_pending.empty()) return false;
    PacketRun run(lane.last_packet_index);
    for (const RawSample& pending : lane.raw_pending) run.add(pending);
    run.add(sample);
    return run.lost_packets();
}

/// A numbered read of the batch size whose numbers run on begins a batch: where the count puts batches elsewhere,
/// the batches from the next such start on follow the read.
void Pairer::take_up_phase_of_read(Side side, std::size_t size, const ReadSeen& read) {
    Lane& lane = lanes_[side];
    const auto step = static_cast<std::int64_t>(size);
    const auto phase = [&](std::int64_t index) { return ((index - read.first) % step + step) % step; };
    std::deque<RawSample>& pending = lane.raw_pending;
    if (read.samples != size || !read.runs_on || phase(*lane.next_batch_start) == 0 || pending.empty()) return;
    const std::int64_t head = pending.front().facts.packet_index;
    if (head <= 0) return;
    const std::int64_t start = head + (phase(head) == 0 ? 0 : step - phase(head));
    const auto before = std::ranges::find_if(pending, [&](const RawSample& sample) {
        return sample.facts.packet_index <= 0 || sample.facts.packet_index >= start;
    });
    if (before != pending.begin()) {
        lane.last_packet_index = std::prev(before)->facts.packet_index;
        pending.erase(pending.begin(), before);
        ++lane.unmatched_batch_overflow;
    }
    lane.next_batch_start = start;
    pair_next_by_arrival();
}

/// The reads that came before the numbers took the count are no sign of where its batches begin.
void Pairer::count_by_numbers_from(Lane& lane, std::optional<std::int64_t> start) {
    lane.next_batch_start = start;
    lane.ended_read.reset();
}

void Pairer::lose_count(Lane& lane) {
    lane.count_on_reads = false;
    lane.next_batch_start.reset();
}

/// The head's samples whose numbers lie below the next batch's end. The batch is whole with the batch size of them;
/// short when a later number comes first; waiting while neither has come. A number that does not run on from the one
/// before (none, or one that falls back) ends what the numbers can tell.
///
/// A read that begins at the head and holds the batch size of samples whose numbers skip is whole too: the reader
/// moved a later packet into the place of a lost one. It is known for one only once it has ended.
Pairer::SlotFill Pairer::fill_by_numbers(const Lane& lane, std::size_t size, bool read_ended) {
    const std::deque<RawSample>& pending = lane.raw_pending;
    const std::int64_t end = *lane.next_batch_start + static_cast<std::int64_t>(size);
    if (pending.empty()) return {Slot::waiting, 0};
    // While a batch fills, each sample extends a run that has been judged already: only the newest needs a look.
    const std::int64_t head = pending.front().facts.packet_index;
    const std::int64_t newest = pending.back().facts.packet_index;
    if (pending.size() < size && head >= *lane.next_batch_start && newest < end &&
        newest - head == static_cast<std::int64_t>(pending.size()) - 1)
        return {Slot::waiting, pending.size()};
    std::int64_t previous = *lane.next_batch_start - 1;
    std::size_t samples = 0;
    for (; samples < pending.size(); ++samples) {
        const std::int64_t index = pending[samples].facts.packet_index;
        if (index <= 0 || index <= previous) return {Slot::fell_back, samples};
        if (index >= end) break;
        previous = index;
        if (samples + 1 == size) return {Slot::whole, size};
    }
    if (samples == pending.size()) return {Slot::waiting, samples};
    if (samples == 0 || !pending.front().opens_burst) return {Slot::short_of_samples, samples};
    const auto read_end =
        std::find_if(pending.begin() + 1, pending.end(), [](const RawSample& sample) { return sample.opens_burst; });
    const auto read_length = static_cast<std::size_t>(read_end - pending.begin());
    if (read_end == pending.end() && !read_ended && read_length <= size) return {Slot::waiting, samples};
    return read_length == size ? SlotFill{Slot::whole, size} : SlotFill{Slot::short_of_samples, samples};
}

/// Cuts the next batch by its numbers; says whether the head changed, so that another may be cut.
bool Pairer::cut_by_numbers(Side side, std::size_t size, bool read_ended) {
    Lane& lane = lanes_[side];
    const SlotFill fill = fill_by_numbers(lane, size, read_ended);
    switch (fill.slot) {
        case Slot::whole:
            push_batch(side, size, Numbered::by_slot);
            lane.next_batch_start = lane.last_packet_index + 1;
            return true;
        case Slot::short_of_samples: drop_short_batch(side, fill.samples, size); return true;
        case Slot::fell_back:
            // A number that falls back at the head begins the batch; one inside it leaves the batch to the count,
            // and the numbers go on from its end.
            if (fill.samples == 0) {
                const std::int64_t head = lane.raw_pending.front().facts.packet_index;
                count_by_numbers_from(lane, head > 0 ? std::optional(head) : std::nullopt);
                return lane.next_batch_start.has_value() || cut_by_count(side, size);
            }
            return lane.raw_pending.size() >= size && cut_by_count(side, size);
        case Slot::waiting: return false;
    }
    return false;
}

/// Cuts the next `size` samples as a batch, if they have come. While the count is on the reads, the numbers take it
/// over from the end of a batch that carries one.
bool Pairer::cut_by_count(Side side, std::size_t size) {
    Lane& lane = lanes_[side];
    if (lane.raw_pending.size() < size) return false;
    push_batch(side, size, Numbered::by_count);
    const std::int64_t last = lane.completed_batches.back().samples.back().facts.packet_index;
    if (lane.count_on_reads && last > 0) count_by_numbers_from(lane, last + 1);
    return true;
}

/// Drops the head's `samples` samples, short of a batch for the loss of the others, as one lost batch, and moves the
/// next batch's start to the batch of the number that came after them. Each batch passed over keeps its sequence
/// number, so that the sides' numbers still tell the moment; the next pair follows a gap.
void Pairer::drop_short_batch(Side side, std::size_t samples, std::size_t size) {
    Lane& lane = lanes_[side];
    std::deque<RawSample>& pending = lane.raw_pending;
    if (samples > 0) {
        lane.last_packet_index = pending[samples - 1].facts.packet_index;
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(samples));
        ++lane.unmatched_batch_overflow;
    }
    const auto step = static_cast<std::int64_t>(size);
    const std::int64_t passed = (pending.front().facts.packet_index - *lane.next_batch_start) / step;
    *lane.next_batch_start += passed * step;
    lane.next_batch_sequence += passed;
    pending_pair_gap_ = true;
}

/// A batch cut by its slot of numbers keeps its sequence number whatever was lost before it; one cut by count after a
/// loss no longer shows which moment it holds.
void Pairer::push_batch(Side side, std::size_t size, Numbered numbered) {
    Lane& lane = lanes_[side];
    if (lane.completed_batches.size() >= completed_batch_capacity) drop_head(side);
    lane.completed_batches.push_back(cut_batch(side, size));
    lane.completed_batch_max_depth = std::max(lane.completed_batch_max_depth, lane.completed_batches.size());
    if (!lane.completed_batches.back().source_sequence_gap) return;
    if (numbered == Numbered::by_slot) {
        pending_pair_gap_ = true;
    } else {
        pair_next_by_arrival();
    }
}

PhysicalBatch Pairer::cut_batch(Side side, std::size_t size) {
    Lane& lane = lanes_[side];
    const auto first = lane.raw_pending.begin();
    const auto last = first + static_cast<std::ptrdiff_t>(size);
    PhysicalBatch batch{.side = side, .sequence = lane.next_batch_sequence++};
    batch.samples.assign(std::make_move_iterator(first), std::make_move_iterator(last));
    lane.raw_pending.erase(first, last);

    batch.arrival = arrival_span(batch.samples);
    batch.bunched = lane.last_batch_center && batch.arrival.center() - *lane.last_batch_center < read_interval_ / 2;
    lane.last_batch_center = batch.arrival.center();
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
    const std::size_t start = first_whole_read(pending, size);
    if (start > 0) {
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(start));
        if (!lane.dropped_while_seeking) count_dropped_batch(side);
        lane.dropped_while_seeking = true;
    }
    if (pending.size() < size) return false;
    lane.count_on_reads = true;
    lane.dropped_while_seeking = false;
    const std::int64_t head = pending.front().facts.packet_index;
    if (head > 0) count_by_numbers_from(lane, head);
    return true;
}

/// While the offset is trusted, the side whose head lies behind the other's by its numbers lost that head's partner.
std::optional<Side> Pairer::lone_by_sequence() const {
    const PhysicalBatch& left = lanes_.left.completed_batches.front();
    const PhysicalBatch& right = lanes_.right.completed_batches.front();
    if (!sequence_offset_ || !offset_trusted(left, right)) return std::nullopt;
    const std::int64_t ahead = left.sequence - right.sequence - *sequence_offset_;
    if (ahead == 0) return std::nullopt;
    return ahead > 0 ? Side::right : Side::left;
}

/// Drops a head whose partner was lost: the offset holds, and the next pair follows a gap.
void Pairer::drop_lone_head(Side side) {
    lanes_[side].completed_batches.pop_front();
    ++lanes_[side].unmatched_batch_overflow;
    pending_pair_gap_ = true;
}

bool Pairer::offset_trusted(const PhysicalBatch& left, const PhysicalBatch& right) const {
    const auto numbered = [](const PhysicalBatch& batch) { return batch.samples.front().facts.packet_index > 0; };
    return offset_confirmed_ && numbered(left) && numbered(right);
}

/// A pair found by arrival may rest on arrivals that a hold bunched, as after a backlog that overflowed a queue: its
/// offset holds whatever the arrivals only once a pair of batches that came in their own time has kept to it.
bool Pairer::pairs_by_sequence() const {
    const PhysicalBatch& left = lanes_.left.completed_batches.front();
    const PhysicalBatch& right = lanes_.right.completed_batches.front();
    return sequence_offset_ == left.sequence - right.sequence &&
           (offset_trusted(left, right) || std::chrono::abs(off_trail(left, right)) <= read_interval_ / 2);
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
    if (std::chrono::abs(off) <= read_interval_ / 4) return ByArrival::pair;
    if (std::chrono::abs(off) > read_interval_ / 2) return drop_earlier;
    const std::deque<PhysicalBatch>& queue = lanes_[earlier].completed_batches;
    if (queue.size() < 2) return ByArrival::wait;
    const Nanoseconds next_off = earlier == Side::left ? off_trail(queue[1], right) : off_trail(left, queue[1]);
    return std::chrono::abs(next_off) < std::chrono::abs(off) ? drop_earlier : ByArrival::pair;
}

/// How far two batches' centre distance lies from the trail: below zero when the left one came early for it.
Nanoseconds Pairer::off_trail(const PhysicalBatch& left, const PhysicalBatch& right) const {
    return left.arrival.center() - right.arrival.center() - trail_.value();
}

BatchPair Pairer::take_heads(PhysicalMode locked, Found found) {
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
    sequence_offset_ = left.sequence - right.sequence;
    if (found == Found::by_arrival) {
        offset_confirmed_ = false;
    } else if (!left.bunched && !right.bunched) {
        offset_confirmed_ = true;
    }
    trail_.observe(center_delta, left.bunched || right.bunched);
    const bool follows_gap = std::exchange(pending_pair_gap_, false);
    pair.pairing.source_sequence_gap = watch_trail() || follows_gap || left.source_sequence_gap ||
                                       right.source_sequence_gap ||
                                       std::chrono::abs(center_delta) > pair_center_tolerance;
    return pair;
}

/// Past half a read interval, the other side's neighbouring moment lies nearer the trail than the partner the numbers
/// give: the pairs found by arrival from here on take it, and the partner left over is the lone batch. Says whether
/// the pair just taken may join two moments: the watch moves it now, or may still move it.
bool Pairer::watch_trail() {
    const Nanoseconds past_half = std::chrono::abs(trail_.value()) - read_interval_ / 2;
    const Nanoseconds margin = trail_.margin();
    if (past_half > margin && trail_.may_realign()) {
        trail_.realign(read_interval_);
        pair_next_by_arrival();
        return true;
    }
    const bool clear_of_half = past_half < -margin;
    trail_.settle(clear_of_half);
    return !trail_.settled() && !clear_of_half;
}

void Pairer::drop_head(Side side) {
    lanes_[side].completed_batches.pop_front();
    count_dropped_batch(side);
}

void Pairer::count_dropped_batch(Side side) {
    ++lanes_[side].unmatched_batch_overflow;
    pair_next_by_arrival();
}

/// After a loss the sequence numbers no longer tell the moment, so the next pair is found by arrival and marked.
void Pairer::pair_next_by_arrival() {
    pending_pair_gap_ = true;
    sequence_offset_.reset();
    offset_confirmed_ = false;
}

}  // namespace kivrel
