// app.pace_tuning: guided captures of the wearer's stepping, and the settings that they suggest.
#include <algorithm>

#include "python/module.h"
#include "python/realtime/calibration_records.h"
#include "realtime/calibration/grid.h"

namespace kivrel::python {
namespace {

using namespace calibration;

std::vector<std::string_view> labels_of(const auto& directions) {
    std::vector<std::string_view> labels;
    labels.reserve(directions.size());
    for (const Direction direction : directions) labels.push_back(display_text(direction));
    return labels;
}

void publish_labels(Module& module) {
    const nb::dict keys;
    for (const Direction direction : every<Direction>) put(keys, {{display_text(direction), direction}});
    const nb::dict groups;
    for (const ThresholdGroup group : every<ThresholdGroup>) {
        put(groups, {{name_of(group), to_frozenset(labels_of(directions_of(group)))}});
    }
    module.constant("MOTION_LABELS", labels_of(every<Direction>));
    module.constant("LABEL_TO_KEY", keys);
    module.constant("AUTO_THRESHOLD_TARGET_LABELS", groups);

    module.function(
        "normalize_calibration_label(label)", [](nb::handle label) { return normalized_label(read_direction(label)); },
        "One of MOTION_LABELS, or the standby label for any value that is no motion.");
    module.function(
        "_valid_confidence(value)", [](nb::handle value) { return valid_confidence(optional_number(value)); },
        "The value as a float when it is a number from 0 to 1, else None. A boolean is no confidence.");
    module.record<CalibrationRecord>("What calibration keeps of one result of the inference worker.")
        .class_method(
            "from_runtime_result(cls, result)",
            [](nb::handle, nb::handle result) { return record_from_result(result); },
            "The record of one result map. Raises if its time or its energy is no number.");
}

using Session = const Self<Capture>&;

void construct_session(nb::handle self, CaptureTarget target) {
    emplace_state<Capture>(self, std::move(target), from_python<Seconds>(self.attr("minimum_motion_seconds")));
    self.attr("records") = nb::list();
}

void construct_speed_session(nb::handle self, std::string_view target_label, nb::handle accepted_labels) {
    const auto accepted =
        as_bool(accepted_labels) ? each(accepted_labels, read_direction) : std::vector<std::optional<Direction>>{};
    construct_session(self, capture_target(target_label, accepted));
}

void construct_threshold_session(nb::handle self, std::string_view direction) {
    const std::vector<Direction> accepted = directions_of(require_group(direction));
    construct_session(self, {accepted.front(), accepted});
    self.attr("direction") = to_python(direction);
}

/// Feeds one record to a step of the capture, and keeps the record when the capture collected it.
template <CalibrationProgress (Capture::*step)(const CalibrationRecord&)>
CalibrationProgress take(Session self, nb::handle record) {
    const CalibrationRecord fields = read_record(record);
    const std::size_t collected = self->collected();
    CalibrationProgress progress = (self.state().*step)(fields);
    if (self->collected() > collected) call_method(self.attr("records"), "append", record);
    return progress;
}

template <class Value>
auto state(Value CaptureState::* member) {
    return [member](Session self) { return self->state().*member; };
}

void publish_sessions(Module& module) {
    module.constant("PRE_STANDBY_SECONDS", pre_standby_time);
    module.constant("MIN_MOTION_SECONDS", min_motion_time);
    module.constant("AUTO_THRESHOLD_MIN_MOTION_SECONDS", auto_threshold_min_motion_time);
    module.constant("POST_STANDBY_SECONDS", post_standby_time);
    module.record<CalibrationProgress>("What the page shows after a record.");

    module
        .plain_class("MotionSpeedCalibrationSession",
                     "One guided capture: standby, motion, standby. `records` holds those from the first motion on.")
        .constant("minimum_motion_seconds", min_motion_time)
        .method("__init__(self, target_label, *, accepted_target_labels=None)", construct_speed_session,
                "By default only `target_label` itself counts as the target.")
        .method("add_record(self, record)", take<&Capture::add>,
                "Advances the capture and returns its CalibrationProgress. A failure is a result, not an error.")
        .method("_handle_pre_standby(self, record)", take<&Capture::handle_pre_standby>,
                "The step of the first standby.")
        .method("_handle_await_motion(self, record)", take<&Capture::handle_await_motion>,
                "The step that waits for the first motion.")
        .method("_handle_motion(self, record)", take<&Capture::handle_motion>,
                "The step of the motion and the final standby.")
        .method(
            "_fail(self, message)", [](Session self, std::string message) { return self->fail(std::move(message)); },
            "Ends the capture as failed, and returns the terminal progress.")
        .method(
            "_terminal_progress(self)", [](Session self) { return self->terminal_progress(); },
            "What every record gets once the capture has ended.")
        .method(
            "_progress(self, status, elapsed, duration, label)",
            [](Session self, std::string status, Seconds elapsed, Seconds duration, std::string_view label) {
                return self->progress(std::move(status), elapsed, duration, label);
            },
            "A progress of the present phase; a negative elapsed counts as zero.")
        .method(
            "target_energies(self)",
            [](Session self) {
                return to_list(target_energies(self->target(), each(self.attr("records"), read_record)));
            },
            "The valid energies of the records that output the target.")
        .property(
            "target_label", [](Session self) { return display_text(self->target().primary); }, "One of MOTION_LABELS.")
        .property(
            "accepted_target_labels", [](Session self) { return to_frozenset(labels_of(self->target().accepted)); },
            "The outputs that count as the target.")
        .property("motion_duration_seconds", &Capture::motion_duration, "At the end, without the final standby.")
        .property("phase", state(&CaptureState::phase), "Stays 'motion' once the capture has ended.")
        .property("standby_started_at", state(&CaptureState::standby_started_at), "Of the first standby, or None.")
        .property("motion_started_at", state(&CaptureState::motion_started_at), "None before the first motion.")
        .property("tail_standby_started_at", state(&CaptureState::tail_standby_started_at),
                  "Of the present pause in the motion, or None.")
        .property("motion_ended_at", state(&CaptureState::motion_ended_at), "None until the capture has ended.")
        .property("complete", state(&CaptureState::complete), "Whether the capture has succeeded.")
        .property("failed", state(&CaptureState::failed), "Whether the capture has failed.")
        .property("message", state(&CaptureState::message), "Empty until the capture has ended.");

    module
        .subclass("AutomaticThresholdCalibrationSession", "MotionSpeedCalibrationSession",
                  "The longer capture from which a direction group's thresholds are calculated.")
        .constant("minimum_motion_seconds", auto_threshold_min_motion_time)
        .method("__init__(self, direction)", construct_threshold_session,
                "`direction` is a key of AUTO_THRESHOLD_TARGET_LABELS.");
}

auto spread_between(const char* low, const char* high) {
    return [=](nb::handle self) { return spread(as_float(self.attr(low)), as_float(self.attr(high))); };
}

std::vector<SmoothedSegmentRecord> smoothed_segments(nb::handle records, nb::handle target_labels,
                                                     PlainUnboundedInteger window_points) {
    std::vector<Direction> targets;
    for (const std::optional<Direction> target : each(target_labels, read_direction)) {
        if (target) targets.push_back(*target);
    }
    const auto window = static_cast<std::size_t>(std::max<std::int64_t>(window_points.value, 0));
    std::vector<SmoothedSegmentRecord> segments;
    for (auto& [motion, start, values] : smoothed_target_segments(each(records, read_energy_sample), targets, window)) {
        segments.push_back({std::string(display_text(motion)), start, std::move(values)});
    }
    return segments;
}

AutomaticThresholdResult calculate(nb::handle records, std::string_view direction, PlainUnboundedInteger window_points,
                                   PlainUnboundedInteger sample_rate_hz) {
    const ThresholdGroup group = require_group(direction);
    const Smoothing smoothing(window_points.value, sample_rate_hz.value);
    return calculate_automatic_thresholds(each(records, read_energy_sample), group, smoothing);
}

double merge_lateral(double left, double right, bool left_complete, bool right_complete) {
    return merged_lateral_energy_max(left_complete ? std::optional(left) : std::nullopt,
                                     right_complete ? std::optional(right) : std::nullopt);
}

void publish_statistics(Module& module) {
    module.constant("AUTO_THRESHOLD_SAMPLE_RATE_HZ", default_sample_rate_hz);
    module.constant("AUTO_THRESHOLD_MIN_EFFECTIVE_SECONDS", min_effective_time);
    module.constant("AUTO_THRESHOLD_RANGE_LOW_PERCENTILE", range_low_percentile);
    module.constant("AUTO_THRESHOLD_SPEED1_PERCENTILE", speed1_percentile);
    module.constant("AUTO_THRESHOLD_SPEED2_PERCENTILE", speed2_percentile);
    module.constant("AUTO_THRESHOLD_RANGE_HIGH_PERCENTILE", range_high_percentile);
    module.record<AutomaticThresholdResult>("The percentiles and peaks of a capture's smoothed energies.")
        .property("robust_range", spread_between("percentile_5_energy", "percentile_95_energy"),
                  "From the 5th percentile to the 95th.")
        .property("raw_percentile_gap", spread_between("speed1_candidate", "percentile_80_energy"),
                  "From the 20th percentile to the 80th.");
    module.function(
        "calculate_automatic_thresholds(records, *, direction, smoothing_window_points, "
        "sample_rate_hz=AUTO_THRESHOLD_SAMPLE_RATE_HZ)",
        calculate, "The AutomaticThresholdResult of a capture. Raises ValueError when it holds too little motion.");
    module.function("merged_lateral_energy_max(*, left_maximum, right_maximum, left_complete, right_complete)",
                    merge_lateral, "The larger maximum of the captures that are complete, or 0.0.");
    module.record<SmoothedSegmentRecord>("One unbroken run of a target label, smoothed by a trailing mean.");
    module.function(
        "_smoothed_target_segments(records, *, target_labels, window_points)",
        [](nb::handle records, nb::handle labels, PlainUnboundedInteger window) {
            return to_list(smoothed_segments(records, labels, window));
        },
        "The runs of the target labels that fill a window, each smoothed; a run with fewer records is dropped.");
    module.function(
        "_linear_percentile(sorted_values, percentile)",
        [](const std::vector<double>& sorted, double percentile) { return linear_percentile(sorted, percentile); },
        "Interpolates between the closest ranks of values already sorted ascending.");
    module.function(
        "_valid_energy(value)", [](nb::handle value) { return valid_energy(optional_number(value)); },
        "The value as a float when it is a finite number not below 0, else None. A boolean is no energy.");
}

NormalizedAutomaticThresholds normalize(nb::handle result, double minimum, double maximum, double speed2,
                                        bool sprint_enabled, double sprint_threshold, double step) {
    const ThresholdLimits limits{minimum, maximum, speed2,
                                 sprint_enabled ? std::optional(sprint_threshold) : std::nullopt};
    return normalize_automatic_thresholds(read_candidates(result), limits, step);
}

void publish_normalization(Module& module) {
    module.constant("AUTO_THRESHOLD_MIN_ABSOLUTE_GAP", min_absolute_gap);
    module.constant("AUTO_THRESHOLD_RANGE_GAP_RATIO", range_gap_ratio);
    module.constant("AUTO_THRESHOLD_FORWARD_SPEED1_TRIGGER_STEPS", forward_speed1_trigger_steps);
    module.constant("AUTO_THRESHOLD_FORWARD_SPEED1_OFFSET_STEPS", forward_speed1_offset_steps);
    module.record<NormalizedAutomaticThresholds>("A group's thresholds, ready to be written to the settings.");
    module.function(
        "normalize_automatic_thresholds(result, *, minimum, current_maximum, current_speed2, sprint_enabled=False, "
        "sprint_threshold=0.0, step=0.001)",
        normalize, "Puts the candidates on the grid, in order and well apart. Raises ValueError if they do not fit.");
    module.function("_finite_nonnegative_value(value, label)", finite_nonnegative_value,
                    "The value, or ValueError naming `label` when it is not finite or is negative.");
    module.function(
        "_ceil_to_step(value, step)", [](double value, double step) { return ceil_to_step(value, step); },
        "The smallest multiple of `step` not below the value, to 12 decimal places.");
    module.function(
        "_round_to_step(value, step)", [](double value, double step) { return round_to_step(value, step); },
        "The nearest multiple of `step`, halves going up, to 12 decimal places.");
    module.function("_clamp(value, minimum, maximum)", clamp_threshold,
                    "The value within the interval. Raises ValueError when the interval is empty.");
}

/// The mode is checked first; a target that is no direction has no candidates.
std::vector<ConfirmationCandidate> candidates(std::string_view mode_name, std::string_view target_label,
                                              nb::handle records) {
    const LabelMode mode = require_label_mode(mode_name);
    const std::optional<Direction> target = direction_of_label(target_label);
    if (!target) return {};
    return confirmation_candidates(mode, *target, each(records, read_record));
}

nb::dict candidate_counts(std::string_view mode_name, std::string_view target, nb::handle records) {
    nb::dict counts;
    for (const auto& [field, count] : candidates(mode_name, target, records)) put(counts, {{field, count}});
    return counts;
}

nb::list confirmation_adjustments(std::string_view mode_name, std::string_view target_label, nb::handle records,
                                  nb::handle current_values) {
    nb::list adjustments;
    for (const ConfirmationCandidate& candidate : candidates(mode_name, target_label, records)) {
        const std::int64_t present = present_count(current_values[to_python(candidate.field)]);
        adjustments.append(to_python(adjust_confirmation(candidate, present)));
    }
    return adjustments;
}

void publish_confirmation(Module& module) {
    module.constant("CALIBRATION_LABEL_MODES", to_frozenset(names(LabelMode{})));
    module.record<ConfirmationAdjustment>("A proposal for one confirmation count.")
        .property(
            "changed", [](nb::handle self) { return as_int(self.attr("final")) > as_int(self.attr("current")); },
            "Whether the count would rise.");
    module.function("confirmation_adjustments(*, mode, target_label, records, current_values)",
                    confirmation_adjustments, "The counts that a capture calls for. None of them is ever lowered.");
    module.function("_confirmation_candidates(mode, target, records)", candidate_counts,
                    "The count that the records call for, by setting name, in the order of the proposals.");
}

std::optional<TargetOutputSegmentRecord> longest_segment(std::string_view target_label, nb::handle records) {
    const std::optional<Direction> target = direction_of_label(target_label);
    if (!target) return std::nullopt;
    const nb::object listed = checked(PySequence_List(records.ptr()));
    std::optional<TargetOutputSegment> longest = longest_target_output_segment(*target, each(listed, read_record));
    if (!longest) return std::nullopt;
    const auto end = static_cast<Py_ssize_t>(longest->start_index + longest->record_count);
    const nb::object stretch =
        checked(PyList_GetSlice(listed.ptr(), static_cast<Py_ssize_t>(longest->start_index), end));
    return TargetOutputSegmentRecord{.records = checked(PyList_AsTuple(stretch.ptr())),
                                     .start_index = longest->start_index,
                                     .duration = longest->duration,
                                     .valid_confidences = std::move(longest->valid_confidences)};
}

void publish_start_confidence(Module& module) {
    module.constant("START_CONFIDENCE_MARGIN", start_confidence_margin);
    module.constant("START_CONFIDENCE_DECIMALS", start_confidence_decimals);
    module.record<StartupConfidenceAdjustment>("A proposal for one direction's start-confidence threshold.")
        .property(
            "changed", [](nb::handle self) { return as_float(self.attr("final")) != as_float(self.attr("current")); },
            "Whether the threshold would move.")
        .property(
            "has_valid_confidence", [](nb::handle self) { return !self.attr("minimum_confidence").is_none(); },
            "Whether the capture gave anything to go by.");
    module.function("startup_confidence_field(target_label)", startup_confidence_field,
                    "The name of the direction's setting.");
    module.function(
        "startup_confidence_adjustment(*, target_label, records, current_value)",
        [](std::string_view target_label, nb::handle records, PlainFloat current) {
            return startup_confidence_adjustment(target_label, each(records, read_record), current.value);
        },
        "Proposes a threshold just below the lowest confidence of the longest stretch that output the target.");
    module.record<TargetOutputSegmentRecord>("A stretch of consecutive records that output the target.");
    module.function("_longest_target_output_segment(target, records)", longest_segment,
                    "The longest stretch that output the target, then the best founded, then the first; or None.");
}

}  // namespace

NB_MODULE(pace_tuning, handle) {
    Module module(handle, "Speed calibration. It only proposes values: the host writes those it accepts.");
    publish_labels(module);
    publish_sessions(module);
    publish_statistics(module);
    publish_normalization(module);
    publish_confirmation(module);
    publish_start_confidence(module);
}

}  // namespace kivrel::python
