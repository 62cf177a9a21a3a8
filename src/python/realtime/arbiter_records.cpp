#include "python/realtime/arbiter_records.h"

#include <algorithm>
#include <vector>

namespace kivrel::python {

nb::object hold_delays(const WindowMapping& mapping) {
    if (!mapping.exists()) return nb::tuple();
    std::vector<std::tuple<std::string_view, Seconds>> pairs;
    pairs.reserve(every<Direction>.size());
    for (const Direction direction : every<Direction>) {
        pairs.emplace_back(name_of(direction), mapping.accel.hold_delay_by_direction[direction]);
    }
    std::ranges::sort(pairs);
    return to_tuple(pairs);
}

std::string kinds_text(const SprintActions& actions) {
    std::string text;
    for (const SprintButtonAction& action : actions) text.append(text.empty() ? "" : ",").append(name_of(action.kind));
    return text;
}

nb::dict result_fields(nb::handle snapshot) {
    const auto same = [&](const char* field) { return Entry{field, snapshot.attr(interned(field))}; };
    const nb::object energy = snapshot.attr(interned("energy"));
    const nb::dict group_energies;
    for (const ThresholdGroup group : every<ThresholdGroup>) put(group_energies, {{name_of(group), as_float(energy)}});
    const nb::object delay_by_direction =
        call(&PyDict_Type, snapshot.attr(interned("accel_joystick_hold_delays_seconds")));

    return make_dict({
        {"arbiter_event_type", snapshot.attr(interned("event_type"))},
        same("latency_mode"),
        same("fallback_active"),
        same("fallback_reason"),
        same("primary_prediction_age_ms"),
        same("direction_age_ms"),
        same("mapping_strength_age_ms"),
        same("final_output_age_ms"),
        same("logical_stream_epoch"),
        same("logical_tick"),
        same("raw_command_label"),
        same("filtered_command_label"),
        same("direction_confidence"),
        same("model_window_source_monotonic_ns"),
        same("model_consumed_monotonic_ns"),
        same("fast_energy_source_monotonic_ns"),
        same("fast_mapping_updated_monotonic_ns"),
        same("final_output_updated_monotonic_ns"),
        same("fast_mapping_window_batches"),
        same("fast_mapping_window_points"),
        same("fast_mapping_slot_overwrites"),
        same("joystick_x"),
        same("joystick_y"),
        same("is_moving"),
        same("command_name"),
        same("energy_mode"),
        {"window_energy", energy},
        same("threshold_group"),
        same("threshold_low"),
        same("threshold_high"),
        {"threshold_group_energies", group_energies},
        same("joystick_strength"),
        same("homepage_forward_speed1_position"),
        same("homepage_forward_speed1_effective_output"),
        same("homepage_forward_speed1_override_applied"),
        same("accel_joystick_mapping_curve"),
        same("accel_joystick_window_size"),
        same("accel_joystick_power_gamma"),
        same("accel_joystick_hold_delay_seconds"),
        {"accel_joystick_hold_delays_seconds", delay_by_direction},
        {"accel_joystick_energy", energy},
        same("accel_joystick_holding"),
        same("accel_joystick_hold_elapsed_seconds"),
        same("accel_joystick_forward_threshold2_hold_delay_seconds"),
        same("accel_joystick_forward_threshold2_rise_delay_seconds"),
        same("accel_joystick_threshold2_rising"),
        same("accel_joystick_threshold2_rise_elapsed_seconds"),
        same("accel_joystick_threshold2_holding"),
        same("accel_joystick_threshold2_hold_elapsed_seconds"),
        {"accel_threshold_low", snapshot.attr(interned("threshold_low"))},
        {"accel_threshold_high", snapshot.attr(interned("threshold_high"))},
        same("dash_trigger_active"),
        same("dash_trigger_hold_delay_seconds"),
        same("dash_trigger_holding"),
        same("dash_trigger_hold_elapsed_seconds"),
        same("dash_trigger_actions"),
        same("output_published"),
        same("pipe_connected"),
        same("pipe_error"),
        same("key_injector_enabled"),
        same("keyboard_sprint_virtual_key"),
        same("key_injector_error"),
        same("send_motion_before_time"),
        same("send_motion_after_time"),
        same("sample_to_pipe_ms"),
    });
}

nb::object direction_vector(std::string_view direction) {
    const std::optional<Direction> travel = direction_of_label(direction);
    const StickVector vector = travel ? unit_vector(*travel) : StickVector{};
    return to_python(std::tuple{vector.x, vector.y, travel ? display_text(*travel) : standby_label});
}

}  // namespace kivrel::python
