// What the arbiter is told: directions by the model, windows by the fast path, settings by the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "realtime/mapping/forward_speed1.h"
#include "realtime/mapping/sprint_controller.h"
#include "realtime/mapping/threshold_controller.h"
#include "realtime/output/virtual_key.h"
#include "realtime/timing/constants.h"
#include "realtime/timing/point.h"

namespace kivrel {

/// One filtered prediction.
struct DirectionUpdate {
    std::string raw_label;
    std::string filtered_direction;  ///< The label that the output is to follow.
    double confidence = 0.0;
    Instant model_window_source;  ///< Of the newest point that the model saw; the prediction is as old as this.
    Instant model_consumed;
    std::int64_t logical_stream_epoch = 0;
    std::int64_t logical_tick = 0;
    bool fresh_prediction = true;
};

/// The energy is taken over no more than these.
inline constexpr std::size_t fast_window_max_points = 48;
inline constexpr std::size_t fast_window_max_batches = fast_window_max_points / resampled_batch_points;

/// Whatever the host wants back with an event. Letting go of it may call the host, so it is never done under a lock.
using EventContext = std::shared_ptr<void>;

/// The newest points of the fast path.
struct FastWindow {
    std::vector<Point> points;              ///< Oldest first.
    std::vector<std::size_t> batch_starts;  ///< Where in `points` each batch begins.
    Instant source_arrival;
    std::optional<Seconds> sample_submitted;  ///< The host's reading of the monotonic clock, if it took one.
    EventContext context;
};

struct ArbiterSettings {
    ThresholdController thresholds;
    AccelJoystickConfig accel;
    SprintSettings sprint;
    VirtualKey sprint_key = VirtualKey::shift;
    bool keyboard_mode = false;  ///< Keys carry the output, and not the stick.
    double speed1_position = neutral_speed1_position;

    /// Whether a sprint begun under these settings can be ended under the others.
    bool has_route_of(const ArbiterSettings& other) const {
        return keyboard_mode == other.keyboard_mode && sprint_key == other.sprint_key &&
               sprint.enabled == other.sprint.enabled && sprint.mode == other.sprint.mode &&
               sprint.button_id == other.sprint.button_id;
    }
};

}  // namespace kivrel
