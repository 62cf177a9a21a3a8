/*
 * Queues paired batches and hands out their points singly on a time grid. `enqueue` opens the gate
 * once enough points wait, `poll` shuts it when a point is due and none is there, and `halt` shuts
 * it for good. `point_index_` marks how far the head batch is used up, which the fill level and
 * the choice of batch to drop both depend on. No clock is read here: time comes in as `now` or as
 * a batch's arrival.
 */
#include "realtime/timing/release_queue.h"

#include <algorithm>
#include <utility>

namespace kivrel {

void ReleaseQueue::enqueue(BatchPtr batch) {
    // Read first, since the push below moves `batch` away.
    const Instant arrival = batch->paired_arrival;
    if (batches_.size() >= model_batch_capacity) drop_oldest_whole_batch();
    batches_.push_back({std::move(batch)});
    track_watermark();
    open_gate_if_filled(arrival);
}

std::optional<LogicalPoint> ReleaseQueue::poll(Instant now) {
    if (gate_ != Gate::releasing || now < next_due_) return std::nullopt;
    if (batches_.empty()) {
        begin_underflow(now);
        return std::nullopt;
    }
    const LogicalPoint point = take_point(now);
    count_released(point);
    advance_due_time(now);
    track_watermark();
    return point;
}

void ReleaseQueue::halt() {
    batches_.clear();
    point_index_ = 0;
    gate_ = Gate::halted;
}

ReleaseQueue::Figures ReleaseQueue::figures(Instant now) const {
    Figures result = totals_;
    result.buffer = buffer_state();
    result.releasing = gate_ == Gate::releasing;
    result.point_index = point_index_;
    if (gate_ == Gate::underflow) result.underflow_duration += age(underflow_started_, now);
    return result;
}

BufferState ReleaseQueue::buffer_state() const {
    BufferState state = totals_.buffer;
    state.points = available_points();
    state.batches = batches_.size();
    return state;
}

void ReleaseQueue::drop_oldest_whole_batch() {
    const bool head_is_begun = point_index_ > 0;
    // A begun head is spared, so that no batch breaks off midway. The mark goes on the batch
    // behind the erased one, so a full queue with a begun head must hold at least three.
    batches_.erase(batches_.begin() + (head_is_begun ? 1 : 0))->follows_dropped_batch = true;
    ++totals_.buffer.batch_drops;
}

void ReleaseQueue::open_gate_if_filled(Instant now) {
    if (gate_ == Gate::warming_up && available_points() >= model_startup_watermark_points) {
        totals_.first_warmup = age(start_.monotonic, now);
    } else if (gate_ == Gate::underflow && available_points() >= model_resume_watermark_points) {
        ++totals_.buffer.rebuffers;
        totals_.underflow_duration += age(underflow_started_, now);
    } else {
        return;
    }
    gate_ = Gate::releasing;
    next_due_ = now + logical_interval;
}

void ReleaseQueue::begin_underflow(Instant now) {
    gate_ = Gate::underflow;
    underflow_started_ = now;
    ++totals_.buffer.underflows;
}

LogicalPoint ReleaseQueue::take_point(Instant now) {
    Entry& head = batches_.front();
    LogicalPoint point{.source = head.batch->points[point_index_],
                       .logical_tick = totals_.logical_points,
                       .due = next_due_,
                       .released = now,
                       .wall_time = start_.wall + Seconds{age(start_.monotonic, now)},
                       .follows_dropped_batch = std::exchange(head.follows_dropped_batch, false)};
    if (++point_index_ == resampled_batch_points) {
        batches_.pop_front();
        point_index_ = 0;
    }
    point.buffer = buffer_state();
    return point;
}

void ReleaseQueue::count_released(const LogicalPoint& point) {
    ++totals_.logical_points;
    if (point.source.interpolation) ++totals_.interpolated_points;
    if (point.follows_dropped_batch) ++totals_.overflow_gap_outputs;
    totals_.last_point_age = age(point.source.source_arrival(), point.released);
    totals_.max_point_age = std::max(totals_.max_point_age, totals_.last_point_age);
}

void ReleaseQueue::advance_due_time(Instant now) {
    // With 5 ms steps and a point due at 100, a poll at 103 keeps the grid and sets 105, while one
    // at 107 moves it and sets 112.
    if (now - next_due_ >= logical_interval) {
        next_due_ = now;
        ++totals_.hard_reanchors;
    }
    next_due_ += logical_interval;
}

void ReleaseQueue::track_watermark() {
    const std::size_t points = available_points();
    totals_.min_points = std::min(totals_.min_points.value_or(points), points);
    totals_.max_points = std::max(totals_.max_points, points);
}

}  // namespace kivrel
