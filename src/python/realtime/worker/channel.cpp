#include "python/realtime/worker/channel.h"

#include "python/realtime/timing_records.h"
#include "python/realtime/worker/entries.h"
#include "python/realtime/worker/settings.h"

namespace kivrel::python::worker {
namespace {

/// The caller's metadata holds over the point's, and both over the point's fields.
PointPayload flatten_logical_point(nb::handle point, nb::handle metadata) {
    const nb::dict entries = copy_map(point.attr(interned("metadata")));
    merge(entries, metadata);
    for (const char* field : {"logical_tick", "logical_time_ns", "physical_rate_mode"}) {
        if (!entries.contains(interned(field))) put(entries, {{field, point.attr(interned(field))}});
    }
    return {to_list(point.attr(interned("point"))), entries};
}

PointPayload make_payload(nb::handle point, const nb::dict& metadata) {
    PointPayload payload = nb::isinstance(point, record_class<LogicalPoint>()) ? flatten_logical_point(point, metadata)
                                                                               : PointPayload{to_list(point), metadata};
    take_entry(payload.metadata, "point");
    return payload;
}

void mark_for_recovery(const nb::dict& metadata, std::int64_t discarded) {
    const std::int64_t earlier = with_headroom(as_int(true_entry_or(metadata, "discarded_logical_ticks", 0)));
    put(metadata, {
                      {"stream_discontinuity", true},
                      {"latency_mode", "fallback"},
                      {"discarded_logical_ticks", earlier + discarded},
                      {"_ring_recovery", true},
                      {"_publish_batch_output", true},
                  });
}

void follow_debug_flag(bool& enabled, const nb::dict& metadata) {
    if (metadata.contains(interned("debug_logging"))) enabled = entry_is_true(metadata, "debug_logging");
}

}  // namespace

std::int64_t stream_epoch(const nb::dict& metadata) {
    return as_int(true_entry_or(metadata, "logical_stream_epoch", 0));
}

void Channel::submit_inference_point(nb::handle point, nb::handle metadata) {
    const nb::dict entries = copy_metadata(metadata);
    if (!running) return;
    PointPayload payload = make_payload(point, entries);
    follow_debug_flag(debug_logging_enabled, payload.metadata);
    const std::int64_t epoch = stream_epoch(payload.metadata);
    if (auto overflow = intake.submit_point(std::move(payload), epoch)) {
        mark_for_recovery(overflow->point.metadata, overflow->discarded);
        intake.recover_from(std::move(overflow->point));
    }
}

void Channel::submit_fast_mapping_window(nb::handle update, nb::handle metadata) {
    const nb::dict entries = copy_metadata(metadata);
    if (!running || !arbiter.is_valid()) return;
    follow_debug_flag(debug_logging_enabled, entries);
    tell_arbiter("submit_fast_mapping_window", update, entries);
}

bool Channel::update_runtime_settings(nb::handle settings) {
    if (!running) return false;
    intake.submit_control(HostIntake::RuntimeSettings{copy_settings(settings)});
    return true;
}

bool Channel::update_live_mapping_settings(nb::handle settings) {
    if (!running) return false;
    nb::object copy = copy_settings(settings);
    // Not `update_settings`: the record may change the output route too, which would leave the sprint button held.
    tell_arbiter("update_runtime_settings", settings);
    intake.submit_live_mapping(std::move(copy));
    return true;
}

bool Channel::update_homepage_position(double position) {
    set_homepage_position(position);
    if (!running) return false;
    intake.submit_control(HostIntake::HomepagePosition{homepage_position});
    return true;
}

void Channel::set_homepage_position(double position) {
    homepage_position =
        as_float(call_method(import_module("app.gait_thresholds"), "normalize_forward_speed1_position", position));
}

void Channel::request_stop() {
    ask_to_stop();
    stop_arbiter();
}

void Channel::ask_to_stop() {
    running = false;
    intake.submit_control(HostIntake::Stop{});
}

void Channel::stop_arbiter() {
    const nb::object stopped = arbiter;
    if (!stopped.is_valid()) return;
    call_method(stopped, "stop");
    if (arbiter.is(stopped)) arbiter.reset();
}

}  // namespace kivrel::python::worker
