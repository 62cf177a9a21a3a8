// The arbiter's records as `app.output_referee` shows them.
#pragma once

#include <optional>
#include <string>

#include "python/record.h"
#include "realtime/output/snapshot.h"

namespace kivrel::python {

/// A span that does not exist is the empty text, never zero.
template <class Unit = Seconds, class Span>
nb::object or_empty(const std::optional<Span>& span) {
    return span ? to_python(Unit{*span}) : to_python("");
}

/// Pairs of direction and seconds, by the direction's text. None before the first window.
nb::object hold_delays(const WindowMapping& mapping);

/// As in "release,press".
std::string kinds_text(const SprintActions& actions);

/// The entries that a Python snapshot adds to a result map.
nb::dict result_fields(nb::handle snapshot);

/// (x, y, command name) of a label: the walking and running labels count as forward, every other label stands still.
nb::object direction_vector(std::string_view direction);

template <>
struct Record<DirectionUpdate> {
    static constexpr auto module = "app.output_referee";
    static constexpr auto name = "DirectionUpdate";
    static constexpr std::tuple fields{
        Field{"raw_label", &DirectionUpdate::raw_label},
        Field{"filtered_direction", &DirectionUpdate::filtered_direction},
        Field{"confidence", &DirectionUpdate::confidence},
        Field{"model_window_source_monotonic_ns", &DirectionUpdate::model_window_source},
        Field{"model_consumed_monotonic_ns", &DirectionUpdate::model_consumed},
        Field{"logical_stream_epoch", &DirectionUpdate::logical_stream_epoch},
        Field{"logical_tick", &DirectionUpdate::logical_tick},
        Field{"fresh_prediction", &DirectionUpdate::fresh_prediction, defaulted},
    };
};

template <>
struct Record<OutputArbiterSnapshot> {
    using It = const OutputArbiterSnapshot&;
    static constexpr auto module = "app.output_referee";
    static constexpr auto name = "OutputArbiterSnapshot";
    static constexpr std::tuple fields{
        Field{"event_type", [](It it) { return name_of(it.event); }, defaulted},
        Field{"latency_mode", [](It it) { return it.latency_mode; }, defaulted},
        Field{"fallback_active", [](It it) { return it.latency_mode == LatencyMode::fresh_energy_fallback; },
              defaulted},
        Field{"fallback_reason", [](It it) { return fallback_reason(it.latency_mode); }, defaulted},
        Field{"primary_prediction_age_ms", [](It it) { return Milliseconds{it.prediction_age}; }, defaulted},
        Field{"direction_age_ms", [](It it) { return or_empty<Milliseconds>(it.direction_age); }, defaulted},
        Field{"mapping_strength_age_ms", [](It it) { return or_empty<Milliseconds>(it.mapping_age); }, defaulted},
        Field{"final_output_age_ms", [](It it) { return or_empty<Milliseconds>(it.publication.output_age); },
              defaulted},
        Field{"logical_stream_epoch", [](It it) { return it.model.logical_stream_epoch; }, defaulted},
        Field{"logical_tick", [](It it) { return it.model.logical_tick; }, defaulted},
        Field{"raw_command_label", [](It it) { return it.model.raw_label; }, defaulted},
        Field{"filtered_command_label", [](It it) { return it.model.filtered_direction; }, defaulted},
        Field{"direction_confidence", [](It it) { return it.model.confidence; }, defaulted},
        Field{"model_window_source_monotonic_ns", [](It it) { return it.model.model_window_source; }, defaulted},
        Field{"model_consumed_monotonic_ns", [](It it) { return it.model.model_consumed; }, defaulted},
        Field{"fast_energy_source_monotonic_ns", [](It it) { return it.mapping.source; }, defaulted},
        Field{"fast_mapping_updated_monotonic_ns", [](It it) { return it.mapping.updated; }, defaulted},
        Field{"final_output_updated_monotonic_ns", [](It it) { return it.updated; }, defaulted},
        Field{"fast_mapping_window_batches", [](It it) { return it.mapping.batches; }, defaulted},
        Field{"fast_mapping_window_points", [](It it) { return it.mapping.points; }, defaulted},
        Field{"fast_mapping_slot_overwrites", [](It it) { return it.slot_overwrites; }, defaulted},
        Field{"energy", [](It it) { return it.mapping.energy; }, defaulted},
        Field{"command_name", [](It it) { return it.command.name(); }, defaulted},
        Field{"joystick_x", [](It it) { return it.command.vector().x; }, defaulted},
        Field{"joystick_y", [](It it) { return it.command.vector().y; }, defaulted},
        Field{"is_moving", [](It it) { return it.command.is_moving(); }, defaulted},
        Field{"energy_mode", [](It it) { return it.mapping.hold.motion.energy_mode; }, defaulted},
        Field{"threshold_group", [](It it) { return it.mapping.hold.motion.threshold_group.text(); }, defaulted},
        Field{"threshold_low", [](It it) { return it.mapping.hold.motion.threshold_low; }, defaulted},
        Field{"threshold_high", [](It it) { return it.mapping.hold.motion.threshold_high; }, defaulted},
        Field{"joystick_strength", [](It it) { return it.command.strength; }, defaulted},
        Field{"homepage_forward_speed1_position", [](It it) { return it.speed1_position; }, defaulted},
        Field{"homepage_forward_speed1_effective_output", [](It it) { return it.mapping.speed1_output; }, defaulted},
        Field{"homepage_forward_speed1_override_applied", [](It it) { return it.mapping.speed1_override_applied; },
              defaulted},
        Field{"accel_joystick_mapping_curve", [](It it) { return it.mapping.accel.curve.text(); }, defaulted},
        Field{"accel_joystick_window_size", [](It it) { return it.mapping.accel.window_size; }, defaulted},
        Field{"accel_joystick_power_gamma", [](It it) { return it.mapping.accel.power_gamma; }, defaulted},
        Field{"accel_joystick_hold_delay_seconds", [](It it) { return it.mapping.hold.threshold1_delay; }, defaulted},
        Field{"accel_joystick_hold_delays_seconds", [](It it) { return hold_delays(it.mapping); }, defaulted},
        Field{"accel_joystick_holding", [](It it) { return it.mapping.hold.threshold1_holding; }, defaulted},
        Field{"accel_joystick_hold_elapsed_seconds", [](It it) { return or_empty(it.mapping.hold.threshold1_elapsed); },
              defaulted},
        Field{"accel_joystick_forward_threshold2_hold_delay_seconds",
              [](It it) { return it.mapping.accel.forward_threshold2_hold_delay; }, defaulted},
        Field{"accel_joystick_forward_threshold2_rise_delay_seconds",
              [](It it) { return it.mapping.accel.forward_threshold2_rise_delay; }, defaulted},
        Field{"accel_joystick_threshold2_rising", [](It it) { return it.mapping.hold.threshold2_rising; }, defaulted},
        Field{"accel_joystick_threshold2_rise_elapsed_seconds",
              [](It it) { return or_empty(it.mapping.hold.threshold2_rise_elapsed); }, defaulted},
        Field{"accel_joystick_threshold2_holding", [](It it) { return it.mapping.hold.threshold2_holding; }, defaulted},
        Field{"accel_joystick_threshold2_hold_elapsed_seconds",
              [](It it) { return or_empty(it.mapping.hold.threshold2_elapsed); }, defaulted},
        Field{"dash_trigger_active", [](It it) { return it.sprint.enabled; }, defaulted},
        Field{"dash_trigger_hold_delay_seconds", [](It it) { return it.sprint.hold_delay; }, defaulted},
        Field{"dash_trigger_holding", [](It it) { return it.sprint.holding; }, defaulted},
        Field{"dash_trigger_hold_elapsed_seconds", [](It it) { return or_empty(it.sprint.hold_elapsed); }, defaulted},
        Field{"dash_trigger_actions", [](It it) { return kinds_text(it.sprint.actions); }, defaulted},
        Field{"output_published", [](It it) { return it.publication.succeeded; }, defaulted},
        Field{"pipe_connected", [](It it) { return it.pipe.connected; }, defaulted},
        Field{"pipe_error", [](It it) { return it.pipe.last_error; }, defaulted},
        Field{"key_injector_enabled", [](It it) { return it.keyboard_mode; }, defaulted},
        Field{"keyboard_sprint_virtual_key", [](It it) { return code_of(it.sprint_key); }, defaulted},
        Field{"key_injector_error", [](It it) { return it.keyboard_error; }, defaulted},
        Field{"send_motion_before_time", [](It it) { return it.wall_time_before; }, defaulted},
        Field{"send_motion_after_time", [](It it) { return it.wall_time_after; }, defaulted},
        Field{"sample_to_pipe_ms", [](It it) { return or_empty<Milliseconds>(it.publication.since_sample); },
              defaulted},
    };
};

}  // namespace kivrel::python
