// The model path: batches go in as they arrive, points come out 5 ms apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "realtime/timing/records.h"

namespace kivrel {

/// When a stream began, on both clocks.
struct StreamStart {
    Instant monotonic;
    Seconds wall{};
};

/// Release starts at the startup watermark, pauses when the queue runs dry and resumes at the lower one.
/// A backlog never leaves in a burst: a full queue drops a whole batch, and a late caller moves the grid.
class ReleaseQueue {
public:
    struct Figures {
        BufferState buffer;
        bool releasing = false;
        std::size_t point_index = 0;
        std::optional<std::size_t> min_points;
        std::size_t max_points = 0;
        std::int64_t logical_points = 0;
        std::int64_t interpolated_points = 0;
        std::int64_t hard_reanchors = 0;
        std::int64_t overflow_gap_outputs = 0;
        Nanoseconds first_warmup{};
        Nanoseconds underflow_duration{};
        Nanoseconds last_point_age{};
        Nanoseconds max_point_age{};
    };

    explicit ReleaseQueue(StreamStart start = {}) : start_(start) {}

    void enqueue(BatchPtr batch);

    /// The next point, if one is due.
    std::optional<LogicalPoint> poll(Instant now);

    /// Discards what is queued and ends the release for good; the counts stay.
    void halt();

    const StreamStart& start() const { return start_; }
    Figures figures(Instant now) const;

private:
    enum class Gate { warming_up, releasing, underflow, halted };

    struct Entry {
        BatchPtr batch;
        bool follows_dropped_batch = false;
    };

    std::size_t available_points() const { return batches_.size() * resampled_batch_points - point_index_; }
    BufferState buffer_state() const;
    void drop_oldest_whole_batch();
    void open_gate_if_filled(Instant now);
    void begin_underflow(Instant now);
    LogicalPoint take_point(Instant now);
    void count_released(const LogicalPoint& point);
    void advance_due_time(Instant now);
    void track_watermark();

    StreamStart start_;
    std::deque<Entry> batches_;
    std::size_t point_index_ = 0;  ///< Points of the head batch already released.
    Gate gate_ = Gate::warming_up;
    Instant next_due_;           ///< While releasing.
    Instant underflow_started_;  ///< During an underflow.
    Figures totals_;             ///< The counts and extremes; `figures` adds the present state.
};

}  // namespace kivrel
