/*
 * Builds the Python dicts that describe a session's state to the host. Three functions return a
 * new dict: for a filter transition, for a point without a prediction, and for an event from the
 * arbiter. The other two rewrite the caller's metadata dict into a debug record, filling it from
 * such a result. A Python dict keeps insertion order, so the order of the `put`, copy and merge
 * calls sets the order of the keys, and moving one changes the format.
 */
#include "python/realtime/worker/reports.h"

#include "platform/clock.h"
#include "python/realtime/worker/entries.h"

namespace kivrel::python::worker {
namespace {

// Kept apart from `detail_keys` because `threshold_group_energies`, whose default is a dict and
// not a text, goes between the two lists.
constexpr std::array motion_keys{"joystick_x",    "joystick_y",      "is_moving",     "command_name",  "energy_mode",
                                 "window_energy", "threshold_group", "threshold_low", "threshold_high"};

// These names must match those written by the makers of the results. The run from
// `raw_command_label` to `command_start_confidence_passed` is what `transition_map` writes, and
// `command_start_label_confidence` comes from `mapping_result`. A key renamed on one side only
// raises nothing: the record just shows an empty text.
constexpr std::array detail_keys{"joystick_strength",
                                 "accel_joystick_mapping_curve",
                                 "accel_joystick_window_size",
                                 "accel_joystick_power_gamma",
                                 "accel_joystick_hold_delay_seconds",
                                 "accel_joystick_energy",
                                 "accel_joystick_holding",
                                 "accel_joystick_hold_elapsed_seconds",
                                 "accel_joystick_forward_threshold2_hold_delay_seconds",
                                 "accel_joystick_forward_threshold2_rise_delay_seconds",
                                 "accel_joystick_threshold2_rising",
                                 "accel_joystick_threshold2_rise_elapsed_seconds",
                                 "accel_joystick_threshold2_holding",
                                 "accel_joystick_threshold2_hold_elapsed_seconds",
                                 "accel_threshold_low",
                                 "accel_threshold_high",
                                 "dash_trigger_active",
                                 "dash_trigger_hold_delay_seconds",
                                 "dash_trigger_holding",
                                 "dash_trigger_hold_elapsed_seconds",
                                 "dash_trigger_actions",
                                 "output_published",
                                 "key_injector_enabled",
                                 "keyboard_sprint_virtual_key",
                                 "key_injector_error",
                                 "raw_command_label",
                                 "filtered_command_label",
                                 "command_switch_type",
                                 "command_switch_pending_label",
                                 "command_switch_pending_count",
                                 "command_switch_required_count",
                                 "command_switch_confirmed",
                                 "command_start_confidence_threshold",
                                 "command_start_confidence_passed",
                                 "command_start_label_confidence",
                                 "pipe_connected",
                                 "pipe_error",
                                 "send_motion_before_time",
                                 "send_motion_after_time",
                                 "sample_to_pipe_ms",
                                 "arbiter_event_type",
                                 "direction_age_ms",
                                 "mapping_strength_age_ms",
                                 "final_output_age_ms",
                                 "model_window_source_monotonic_ns",
                                 "model_consumed_monotonic_ns",
                                 "fast_energy_source_monotonic_ns",
                                 "fast_mapping_updated_monotonic_ns",
                                 "final_output_updated_monotonic_ns",
                                 "fast_mapping_window_batches",
                                 "fast_mapping_window_points",
                                 "fast_mapping_slot_overwrites",
                                 "voting_enabled"};

/// What the result lacks becomes the empty text.
void copy_entries(const nb::dict& record, const nb::dict& result, std::span<const char* const> keys) {
    // The result decides alone here. A value that the metadata already had under the key is
    // replaced, even by the empty text, unlike with `prefer_result` below.
    for (const char* key : keys) put(record, {{key, entry_or(result, key, "")}});
}

}  // namespace

nb::dict transition_map(const Transition& transition) {
    // With no label pending, the pending label is reported as an empty text and not as None, so
    // the key is there in either case.
    return make_dict({
        {"raw_command_label", label_of(transition.raw)},
        {"filtered_command_label", label_of(transition.filtered)},
        {"command_switch_type", transition.type},
        {"command_switch_pending_label", transition.pending.label().value_or("")},
        {"command_switch_pending_count", transition.pending.count},
        {"command_switch_required_count", transition.required_count},
        {"command_switch_confirmed", transition.confirmed()},
        {"command_start_confidence_threshold", transition.confidence_threshold},
        {"command_start_confidence_passed", transition.confidence_passed},
    });
}

nb::dict unpredicted_result(std::int64_t total_points, std::int64_t window_size) {
    // The window counts as full once the totals are equal: with a window of 318, point 317 still
    // reports "warmup" and point 318 reports "waiting".
    const bool warming_up = total_points < window_size;
    return make_dict({
        {"warmup_points", total_points},
        {"window_size", window_size},
        {"inference_state", warming_up ? "warmup" : "waiting"},
        {"label", warming_up ? "预热中" : "waiting_next_prediction"},
        {"confidence", 0.0},
        {"probabilities", nb::dict()},
        {"motion_command", false},
    });
}

nb::dict mapping_result(std::string_view event_type, nb::handle snapshot) {
    // The snapshot's fields go in first and the entries below are put over them, so on a shared
    // name the entry from here stands.
    nb::dict result = copy_map(call_method(snapshot, "as_result_fields"));
    const nb::object confidence = snapshot.attr(interned("direction_confidence"));
    // `label` shows the raw command while `motion_command` is judged by the filtered one. A raw
    // command that the filter still holds at standby therefore appears as the label with
    // `motion_command` false. `prediction_executed` is true only for a "direction_update" event.
    put(result, {
                    {"inference_state", "mapping"},
                    {"label", snapshot.attr(interned("raw_command_label"))},
                    {"confidence", confidence},
                    {"command_start_label_confidence", confidence},
                    {"prediction_executed", event_type == "direction_update"},
                    {"motion_command", as_text(snapshot.attr(interned("filtered_command_label"))) != standby_label},
                    {"time", platform::wall_time()},
                });
    return result;
}

// The const reference protects only the C++ handle; the dict behind it is changed, and the caller
// sees that.
void complete_point_record(const nb::dict& metadata, nb::handle point, const nb::dict& result) {
    // Looks in the result first, then in the metadata, then takes the fallback. A `latency_mode`
    // that only the metadata has thus survives, where `copy_entries` would blank it.
    const auto prefer_result = [&](const char* key, const auto& fallback) {
        put(metadata, {{key, entry_or(result, key, entry_or(metadata, key, fallback))}});
    };
    // This is the switch that asks for the record, so it is taken out and does not show up in it.
    take_entry(metadata, "debug_logging");
    // The predicate is the first of `motion_label` and `label` that is not empty: an empty
    // `motion_label` with the label "预热中" gives "预热中", and with neither it is an empty text.
    put(metadata, {
                      {"event_type", "model_point"},
                      {"point", point},
                      {"predicate", true_entry_or(result, "motion_label", true_entry_or(result, "label", ""))},
                  });
    copy_entries(metadata, result, std::array{"inference_state", "confidence"});
    prefer_result("latency_mode", "");
    copy_entries(metadata, result, std::array{"fallback_active", "fallback_reason", "primary_prediction_age_ms"});
    prefer_result("logical_stream_epoch", 0);
    copy_entries(metadata, result, motion_keys);
    // Defaults to an empty dict so that readers find a map here whether or not energies were
    // reported.
    put(metadata, {{"threshold_group_energies", entry_or(result, "threshold_group_energies", nb::dict())}});
    copy_entries(metadata, result, detail_keys);
}

void complete_event_record(const nb::dict& metadata, std::string_view event_type, const nb::dict& result) {
    // Taken out under its internal name and put back as `point`, so that the underscored key does
    // not reach the record.
    const nb::object point = take_entry(metadata, "_fast_latest_point");
    // An event without a latest point gets an empty list, so `point` is a list in either case.
    put(metadata, {
                      {"event_type", event_type},
                      {"point", point.is_none() ? nb::list() : to_list(point)},
                      {"predicate", entry_or(result, "label", "")},
                  });
    // The whole result is merged, not a chosen list of keys as for a point, so a field added to an
    // event's result shows up in its record by itself.
    merge(metadata, result);
}

}  // namespace kivrel::python::worker
