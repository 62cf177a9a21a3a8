// The arbiter's account of one output event.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "realtime/mapping/hold_controller.h"
#include "realtime/output/arbiter_inputs.h"
#include "realtime/output/device_state.h"
#include "realtime/output/latency.h"

namespace kivrel {

enum class OutputEvent { direction_update, fast_mapping_update, force_stop };

constexpr auto names(OutputEvent) {
    return std::to_array<std::string_view>({"direction_update", "fast_mapping_update", "force_stop"});
}

/// What became of the newest fast window.
struct WindowMapping {
    Instant source;
    Instant updated;
    std::size_t batches = 0;
    std::size_t points = 0;
    double energy = 0.0;
    AccelJoystickConfig accel{.window_size = 1};
    AccelJoystickHoldState hold;  ///< Its motion is the one output, after the override.
    double speed1_output = 0.0;
    bool speed1_override_applied = false;

    bool exists() const { return updated != unstamped; }
};

/// Where the stick points, and how far.
struct StickCommand {
    std::optional<Direction> direction;
    double strength = 0.0;

    std::string_view name() const { return direction ? display_text(*direction) : standby_label; }
    bool is_moving() const { return direction && strength > 0.0; }

    StickVector vector() const {
        const StickVector unit = direction ? unit_vector(*direction) : StickVector{};
        return {unit.x * strength, unit.y * strength};
    }
};

struct SprintReport {
    bool enabled = false;
    Seconds hold_delay{};
    bool holding = false;
    std::optional<Seconds> hold_elapsed;
    SprintActions actions;  ///< Of this event alone.
};

/// Known only once the devices have been driven.
struct Publication {
    bool succeeded = false;
    std::optional<Nanoseconds> output_age;
    std::optional<Seconds> since_sample;
};

struct OutputArbiterSnapshot {
    std::optional<OutputEvent> event;
    LatencyMode latency_mode = LatencyMode::warming;
    Nanoseconds prediction_age{};
    std::optional<Nanoseconds> direction_age;
    std::optional<Nanoseconds> mapping_age;

    DirectionUpdate model{
        .raw_label = std::string(standby_label), .filtered_direction = std::string(standby_label), .logical_tick = -1};
    WindowMapping mapping;
    std::int64_t slot_overwrites = 0;
    double speed1_position = neutral_speed1_position;

    StickCommand command;
    SprintReport sprint;
    bool keyboard_mode = false;
    VirtualKey sprint_key = VirtualKey::shift;

    DeviceState pipe;
    std::string keyboard_error;
    Instant updated;
    Seconds wall_time_before{};
    Seconds wall_time_after{};
    Publication publication;
};

/// A snapshot never changes, so threads share it freely.
using SnapshotPtr = std::shared_ptr<const OutputArbiterSnapshot>;

}  // namespace kivrel
