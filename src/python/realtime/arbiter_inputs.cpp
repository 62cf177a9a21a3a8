#include "python/realtime/arbiter_inputs.h"

#include <algorithm>
#include <span>
#include <vector>

#include "python/realtime/mapping_settings.h"

namespace kivrel::python {
namespace {

Instant as_instant(nb::handle stamp) { return Instant{Nanoseconds{with_headroom(as_int(stamp))}}; }

/// Never the caller's own list: reading an item may run code that changes it.
nb::tuple as_tuple(nb::handle iterable) {
    return nb::steal<nb::tuple>(checked(PySequence_Tuple(iterable.ptr())).release());
}

/// False if the row is too short to be a point.
bool read_point(nb::handle row, Point& point) {
    const nb::tuple values = as_tuple(row);
    if (values.size() < point.size()) return false;
    for (std::size_t channel = 0; channel < point.size(); ++channel) point[channel] = as_float(values[channel]);
    return true;
}

/// Returns the newest of the host's points, if it has any.
nb::object read_batches(const nb::tuple& batches, FastWindow& window) {
    nb::object newest;
    bool usable = true;
    window.points.reserve(fast_window_max_points);
    for (auto index = batches.size() - std::min(batches.size(), fast_window_max_batches); index < batches.size();
         ++index) {
        window.batch_starts.push_back(window.points.size());
        for (const nb::handle resampled : as_tuple(batches[index].attr(interned("points")))) {
            usable &= read_point(resampled.attr(interned("point")), window.points.emplace_back());
            newest = nb::borrow(resampled);
        }
    }
    if (!usable) std::ranges::fill(window.points, Point{});  // Such a table has no energy.
    return newest;
}

double sensor_timestamp(const nb::dict& metadata, const char* key) {
    const nb::object stamp = metadata.get(key, nb::none());
    return as_bool(stamp) ? as_float(stamp) : 0.0;
}

void describe_point(nb::dict& metadata, nb::handle resampled) {
    call_method(metadata, "update", resampled.attr(interned("metadata")));
    put(metadata, {{"_fast_latest_point", call(&PyList_Type, resampled.attr(interned("point")))},
                   {"pair_timestamp", std::max(sensor_timestamp(metadata, "left_sensor_timestamp"),
                                               sensor_timestamp(metadata, "right_sensor_timestamp"))}});
}

}  // namespace

ArbiterSettings read_arbiter_settings(nb::handle settings) {
    const std::optional<nb::object> position = find_attribute(settings, "homepage_forward_speed1_position");
    return {
        .thresholds = {settings_to_thresholds(settings), settings_to_output_strengths(settings)},
        .accel = settings_to_accel_joystick(settings),
        .sprint = settings_to_sprint(settings),
        .sprint_key = settings_to_sprint_key(settings),
        .keyboard_mode = attribute_or_zero(settings, "key_injector_enabled", as_bool),
        .speed1_position = position ? from_python<double>(*position) : neutral_speed1_position,
    };
}

nb::object sprint_route_signature(nb::handle settings) {
    const SprintSettings sprint = settings_to_sprint(settings);
    return to_python(
        std::tuple{sprint.enabled, sprint.mode.text(), sprint.button_id, code_of(settings_to_sprint_key(settings))});
}

DirectionUpdate read_direction_update(nb::handle update) {
    const auto optional_field = [&](const char* name, auto convert) {
        const nb::object value = update.attr(interned(name));
        return as_bool(value) ? convert(value) : decltype(convert(value)){};
    };
    return {
        .raw_label = optional_field("raw_label", as_text),
        .filtered_direction = optional_field("filtered_direction", as_text),
        .confidence = as_float(update.attr(interned("confidence"))),
        .model_window_source = optional_field("model_window_source_monotonic_ns", as_instant),
        .model_consumed = optional_field("model_consumed_monotonic_ns", as_instant),
        .logical_stream_epoch = as_int(update.attr(interned("logical_stream_epoch"))),
        .logical_tick = as_int(update.attr(interned("logical_tick"))),
    };
}

HostWindow read_fast_window(nb::handle update, nb::handle metadata) {
    HostWindow read;
    if (!metadata.is_none()) read.metadata.update(metadata);
    const nb::object newest = read_batches(as_tuple(update.attr(interned("paired_batches"))), read.window);
    if (newest.is_valid()) describe_point(read.metadata, newest);
    read.window.source_arrival = as_instant(update.attr(interned("latest_source_arrival_ns")));

    // A reading of `time.perf_counter()`, which in CPython 3.13 is the monotonic clock on every system.
    const nb::object submitted = read.metadata.get("on_sample_submit_perf", nb::none());
    if (!submitted.is_none()) read.window.sample_submitted = Seconds{as_float(submitted)};
    return read;
}

}  // namespace kivrel::python
