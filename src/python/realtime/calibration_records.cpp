#include "python/realtime/calibration_records.h"

namespace kivrel::python {
namespace {

using namespace calibration;

/// The first of the values that tests true, else the last.
nb::object first_true(nb::handle map, std::initializer_list<const char*> keys) {
    nb::object value;
    for (const char* key : keys) {
        value = call_method(map, "get", key);
        if (as_bool(value)) break;
    }
    return value;
}

bool is_blank(nb::handle value) { return value.is_none() || (PyUnicode_Check(value.ptr()) && nb::len(value) == 0); }

}  // namespace

std::optional<double> optional_number(nb::handle value) {
    if (is_blank(value) || PyBool_Check(value.ptr())) return std::nullopt;
    try {
        return as_float(value);
    } catch (const nb::python_error& error) {
        for (const nb::handle unconvertible : {PyExc_TypeError, PyExc_ValueError, PyExc_OverflowError}) {
            if (error.matches(unconvertible)) return std::nullopt;
        }
        throw;
    }
}

std::int64_t present_count(nb::handle value) {
    if (PyBool_Check(value.ptr())) refuse_type(value, "int");
    return as_saturated_int(value);
}

std::optional<Direction> read_direction(nb::handle label) {
    if (!as_bool(label)) return std::nullopt;
    try {
        return direction_of_label(as_text(label));
    } catch (const nb::python_error& error) {
        if (!error.matches(PyExc_UnicodeEncodeError)) throw;
        return std::nullopt;  // A lone surrogate has no UTF-8, and is in no label.
    }
}

CalibrationRecord record_from_result(nb::handle result) {
    const auto get = [&](const char* key) { return call_method(result, "get", key); };
    CalibrationRecord record;
    if (const nb::object time = first_true(result, {"on_sample_submit_time", "time"}); as_bool(time)) {
        record.timestamp = Seconds{as_float(time)};
    }
    if (const nb::object energy = get("accel_joystick_energy"); !is_blank(energy)) record.energy = as_float(energy);
    record.command_start_label_confidence = valid_confidence(optional_number(get("command_start_label_confidence")));
    record.output_label = normalized_label(read_direction(get("command_name")));
    record.raw_label = normalized_label(
        read_direction(first_true(result, {"raw_command_label", "predicate", "motion_label", "label"})));
    record.fresh_prediction = as_bool(get("prediction_executed"));
    return record;
}

CalibrationRecord read_record(nb::handle record) {
    return {.timestamp = from_python<Seconds>(record.attr("timestamp")),
            .output_label = as_text(record.attr("output_label")),
            .raw_label = as_text(record.attr("raw_label")),
            .fresh_prediction = as_bool(record.attr("fresh_prediction")),
            .energy = optional_number(record.attr("energy")),
            .command_start_label_confidence = optional_number(record.attr("command_start_label_confidence"))};
}

EnergySample read_energy_sample(nb::handle record) {
    return {read_direction(record.attr("output_label")), optional_number(record.attr("energy"))};
}

ThresholdCandidates read_candidates(nb::handle result) {
    return {.group = require_group(as_text(result.attr("direction"))),
            .peak_energy = as_float(result.attr("peak_energy")),
            .speed1 = as_float(result.attr("speed1_candidate")),
            .speed2 = from_python<std::optional<double>>(result.attr("speed2_candidate")),
            .robust_range = as_float(result.attr("robust_range"))};
}

nb::object Convert<MotionPeaks>::to_python(const MotionPeaks& peaks) {
    nb::dict map;
    for (const auto& [motion, peak] : peaks.entries) put(map, {{display_text(motion), peak}});
    return map;
}

}  // namespace kivrel::python
