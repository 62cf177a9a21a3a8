// app.tuning_hub: the facade for calibration and gait sessions, and thresholds as the host's pages show them.
#include <fmt/format.h>

#include "python/facade.h"
#include "python/qt.h"
#include "realtime/calibration/grid.h"
#include "realtime/calibration/report.h"
#include "realtime/mapping/direction.h"

namespace kivrel::python {
namespace {

using namespace calibration;

/// The settings of one direction group, whose names begin with the group's.
struct GroupSettings {
    // A borrowed reference: the caller must keep the settings object alive for as long as this
    // struct is in use, which the functions below do by using it only within one call.
    nb::handle settings;
    ThresholdGroup group;

    // Joins the group's name and the suffix with an underscore: for a group named x, "energy_min"
    // becomes x_energy_min. These are the attribute names on the host's settings, so a change in
    // name_of() would detach the settings.
    std::string name(std::string_view suffix) const { return fmt::format("{}_{}", name_of(group), suffix); }

    double read(std::string_view suffix) const {
        // A missing attribute is no error but reads as 0.0, so settings without a group can still
        // be passed in. The string made by name() lasts until the end of this statement, long
        // enough for c_str().
        const std::optional<nb::object> value = find_attribute(settings, name(suffix).c_str());
        return value ? as_float(*value) : 0.0;
    }

    void write(std::string_view suffix, double value) const {
        nb::setattr(settings, name(suffix).c_str(), to_python(value));
    }
};

// Reads the four figures of each group, lets rewritten_for_display() decide, and writes back
// three. The groups are independent, so one that is skipped does not hold up the rest.
void snap_settings(nb::handle settings) {
    for (const ThresholdGroup name : every<ThresholdGroup>) {
        const GroupSettings group{settings, name};
        // The minimum is only an input to the snapping. It is read here and never written, so the
        // measured value stays as it was.
        const double minimum = group.read("energy_min");
        const std::optional<DisplayedThresholds> shown = rewritten_for_display(
            minimum, {group.read("energy_max"), group.read("threshold_low"), group.read("threshold_high")});
        // No result means that the group is to be left alone. Writing anyway would put display
        // values into settings that hold no calibration.
        if (!shown) continue;
        group.write("energy_max", shown->maximum);
        group.write("threshold_low", shown->low);
        group.write("threshold_high", shown->high);
    }
}

// The answer 0.0 has two further sources besides an unknown label: a threshold attribute that is
// missing and one that is really zero. A caller cannot tell them apart from the number.
double first_threshold(nb::handle settings, std::string_view label) {
    const std::optional<Direction> direction = direction_of_command(label);
    return direction ? GroupSettings{settings, group_of(*direction)}.read("threshold_low") : 0.0;
}

void publish_display_grid(Module& module) {
    module.constant("THRESHOLD_UI_STEP", threshold_step);
    // Always upwards: 2.1 steps become 3 steps, while a value that misses 2 steps only by the
    // division's error stays at 2.
    module.function(
        "_ceil_threshold_ui_value(value)", [](double value) { return ceil_to_step(value); },
        "The smallest grid value not below `value`, forgiving the error of the division.");
    // To the nearest: 2.1 steps become 2 steps, and 2.5 become 3.
    module.function(
        "_round_threshold_ui_value(value)", [](double value) { return round_to_step(value); },
        "The nearest grid value; halves go up.");
    module.function(
        "normalize_threshold_ui_values(minimum, maximum, low, high)",
        [](double minimum, double maximum, double low, double high) {
            // The minimum goes in first but does not come back. The result starts with the
            // maximum, so its three values line up with the last three arguments and not with the
            // first three.
            const DisplayedThresholds snapped = snap_to_display_grid(minimum, {maximum, low, high});
            return std::tuple{snapped.maximum, snapped.low, snapped.high};
        },
        "The maximum, low and high on the grid and in order; as given if the maximum is not above the minimum.");
    // Works on the object itself, so callers see the change through their own reference to the
    // settings.
    module.function("normalize_threshold_settings_for_ui(settings)", snap_settings,
                    "Does that to each calibrated group of the settings, in place. The minima are never written.");
    module.function("gait_threshold1_for_direction(settings, direction)", first_threshold,
                    "The low threshold of a motion label's group; 0.0 for any other label.");
}

// Copies the host's result object into plain C++ figures, so that the report code needs no Python.
// Every attribute must be present; unlike GroupSettings::read(), this has no fallback for a
// missing one.
CapturedFigures captured_figures(nb::handle result) {
    // Some attribute names differ from the fields they fill: percentile_20 is read from
    // speed1_candidate, and percentile_gap from raw_percentile_gap. Designated initializers must
    // also keep the order in which the struct declares its fields.
    return {.sample_count = as_int(result.attr("smoothed_sample_count")),
            .percentile_5 = as_float(result.attr("percentile_5_energy")),
            .percentile_20 = as_float(result.attr("speed1_candidate")),
            .percentile_80 = as_float(result.attr("percentile_80_energy")),
            .percentile_95 = as_float(result.attr("percentile_95_energy")),
            .percentile_gap = as_float(result.attr("raw_percentile_gap")),
            .peak = as_float(result.attr("peak_energy")),
            .speed2_candidate = from_python<std::optional<double>>(result.attr("speed2_candidate"))};
}

// The figures after normalization, as against the raw ones of captured_figures(). The report and
// the log line take both, so they can set what was measured beside what was applied.
AppliedFigures applied_figures(nb::handle normalized) {
    return {.required_gap = as_float(normalized.attr("required_gap")),
            .speed1 = as_float(normalized.attr("speed1")),
            .speed2 = as_float(normalized.attr("speed2")),
            .maximum = as_float(normalized.attr("maximum")),
            .corrected = as_bool(normalized.attr("corrected"))};
}

void publish_reports(Module& module) {
    module.function(
        "format_automatic_threshold_result(raw_result, normalized, *, detached_preset)",
        [](nb::handle result, nb::handle normalized, bool detached_preset) {
            return threshold_report(captured_figures(result), applied_figures(normalized), detached_preset);
        },
        "The report of an automatic threshold capture, for the user.");
    // Uses the same two conversions as the report above, so both describe the same figures. The
    // target is named by the caller, since neither object is asked for it.
    module.function(
        "format_automatic_threshold_log(target, raw_result, normalized)",
        [](std::string_view target, nb::handle result, nb::handle normalized) {
            return threshold_log_line(target, captured_figures(result), applied_figures(normalized));
        },
        "The same in one line, for the host's log.");
}

void construct(nb::handle self, nb::handle services, nb::handle inference, nb::handle page,
               nb::handle cancel_calibration, nb::handle cancel_gait, nb::handle stop_timing_debug,
               nb::handle calibration_active, nb::handle gait_active, nb::handle flush_settings, nb::handle parent) {
    // The underscored keys are looked up by name in cancel(), and "inference" there and in
    // start_session(), so a key and its uses have to change together. `inference` and `page` have
    // no underscore and are plain public attributes.
    construct_facade(self, services, parent,
                     {{"inference", inference},
                      {"page", page},
                      {"_cancel_calibration", cancel_calibration},
                      {"_cancel_gait", cancel_gait},
                      {"_stop_timing_debug", stop_timing_debug},
                      {"_calibration_active", calibration_active},
                      {"_gait_active", gait_active},
                      {"_flush_settings", flush_settings}});
    register_facade(self);
}

// Makes one method for each mode. The returned lambda outlives this call and keeps only the
// pointer, so `mode` must be a string literal or otherwise last as long as the module.
auto start_session(const char* mode) {
    return [mode](nb::handle self) {
        // The enum is looked up at each start and not held in a static, so no reference to a
        // Python object is left over when the interpreter shuts down.
        const nb::object modes = import_module("app.predict_hub").attr("InferenceSessionMode");
        // What the inference object's start() returns is passed on unchanged as the answer to
        // whether a session started.
        return call_method(self.attr("inference"), "start", modes.attr(mode));
    };
}

void cancel(nb::handle self) {
    // The capture's own state decides, so a cancel with nothing running does not call the host's
    // cancel callable.
    if (as_bool(call_method(self, "_calibration_active"))) call_method(self, "_cancel_calibration");
    // Asked only after the calibration has been cancelled, so the answer already reflects anything
    // that step changed. Both captures can be cancelled in one call.
    if (as_bool(call_method(self, "_gait_active"))) call_method(self, "_cancel_gait");
    call_method(self, "_stop_timing_debug");
    // Both subscriptions are dropped whichever capture was running, and also when none was.
    for (const char* name : {"calibration", "gait"}) call_method(self.attr("inference"), "unsubscribe_debug", name);
    // Emitted last, so that receivers find the captures cancelled and the debug output stopped. It
    // is sent even if neither capture was active, so it means that cancel() has finished and not
    // that something was interrupted.
    emit(self, "calibration_cancelled");
}

void publish_controller(Module& module) {
    // With the default lambdas both activity checks answer True, so a host that gives none has
    // both of its cancel callables run on every cancel(). They must then cope with having nothing
    // to cancel.
    facade_class(module, "CalibrationController",
                 "Starts calibration and gait sessions, and cancels the captures that the host runs in them.\n\n"
                 "Signals: state_changed(text), for the host to emit, never emitted here; calibration_cancelled(), "
                 "at the end of each cancel().",
                 {{"state_changed", {"str"}}, {"calibration_cancelled", {}}})
        .method(
            "__init__(self, services, inference, *, page, cancel_calibration, cancel_gait, stop_timing_debug, "
            "calibration_active=lambda: True, gait_active=lambda: True, flush_settings=None, parent=None)",
            construct,
            "Registers the controller with `services`. The callables take no arguments, are called on the caller's "
            "thread, and what they raise reaches the caller.\n\n"
            "cancel() calls calibration_active(), a truth value, and cancel_calibration() when it is true; then "
            "gait_active() and cancel_gait() likewise; then stop_timing_debug().\n"
            "flush_settings(): called by flush_to_settings(), if given. `page` is kept for the host.\n"
            "The capture itself, and writing its results to the settings, are the host's page's work.")
        .method(
            "load_from_settings(self)", [](nb::handle self) { snap_settings(self.attr("settings")); },
            "Brings the threshold settings onto the display grid, in place. It writes no calibration result.")
        .method("start_calibration_session(self)", start_session("CALIBRATION"), "Whether a session started.")
        .method("start_gait_session(self)", start_session("GAIT"), "Whether a session started.")
        .method("cancel(self)", cancel, "Cancels the running captures and their debug output. The session runs on.")
        .method("shutdown(self)", forward_to("cancel"), "Cancels.");
}

}  // namespace

NB_MODULE(tuning_hub, handle) {
    // start_session() imports app.predict_hub by name when it is called, so the name in this list
    // and the one there belong together.
    Module module(handle, "The controller of calibration, the thresholds' display grid, and calibration reports.",
                  {"app.pace_tuning", "app.predict_hub"});
    publish_display_grid(module);
    publish_reports(module);
    publish_controller(module);
}

}  // namespace kivrel::python
