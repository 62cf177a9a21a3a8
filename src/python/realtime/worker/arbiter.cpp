#include "python/realtime/worker/arbiter.h"

#include "platform/clock.h"
#include "python/function.h"
#include "python/qt.h"
#include "python/realtime/worker/entries.h"
#include "python/realtime/worker/reports.h"

namespace kivrel::python::worker {
namespace {

nb::object referee(const char* name) { return import_module("app.output_referee").attr(interned(name)); }

void on_pipe_state(const Worker& worker, bool connected, nb::handle error) {
    emit(worker, "pipe_state", connected, error);
}

void on_status(const Worker& worker, nb::handle text) { emit(worker, "status", text); }

/// A Python function that calls `handler` for as long as the worker lives.
template <class... Parameters>
nb::object weak_callback(const Worker& worker, std::string_view signature,
                         void (*handler)(const Worker&, Parameters...)) {
    const nb::object reference = checked(PyWeakref_NewRef(worker.ptr(), nullptr));
    const auto forward = [reference, handler](Parameters... arguments) {
        if (const nb::object alive = call(reference); !alive.is_none()) handler(Worker(alive), arguments...);
    };
    return make_function(import_module("app.predict_loop"), "", signature, Native(forward, Gil::held), "");
}

}  // namespace

void on_arbiter_event(const Worker& worker, std::string_view event_type, nb::handle metadata, nb::handle snapshot) {
    if (!PyDict_Check(metadata.ptr())) refuse_type(metadata, "dict");
    const nb::dict record = copy_map(metadata);
    const nb::dict result = mapping_result(event_type, snapshot);
    const bool debugging = worker->debug_logging_enabled || entry_is_true(record, "debug_logging");
    if (debugging) complete_event_record(record, event_type, result);  // Once emitted, the result is the host's.
    if (worker->running) emit(worker, "result", result);
    if (debugging) emit(worker, "debug_record", record);
}

void start_arbiter(const Worker& worker, std::string_view feature_mode) {
    const bool output_enabled = as_bool(worker.attr(interned("output_enabled"))) &&
                                !as_bool(worker.attr(interned("threshold_calibration_mode")));
    const nb::object arbiter = call(
        referee("RealtimeOutputArbiter"), worker.attr(interned("settings")), feature_mode,
        keyword("key_injector_allowed", worker.attr(interned("key_injector_allowed"))),
        keyword("output_enabled", output_enabled),
        keyword("event_callback", weak_callback(worker, "on_event(event_type, metadata, snapshot)", on_arbiter_event)),
        keyword("pipe_state_callback", weak_callback(worker, "on_pipe_state(connected, error)", on_pipe_state)),
        keyword("status_callback", weak_callback(worker, "on_status(text)", on_status)));
    call_method(arbiter, "start");
    worker->arbiter = arbiter;
    call_method(arbiter, "update_homepage_position", worker->homepage_position);
}

void OutputFields::refresh(const Channel& channel) {
    const nb::object arbiter = channel.arbiter;
    const nb::object latest =
        arbiter.is_valid() ? call_method(arbiter, "snapshot") : call(referee("OutputArbiterSnapshot"));
    if (latest.is(snapshot_)) return;
    fields_ = copy_map(call_method(latest, "as_result_fields"));
    nested_maps_.clear();
    for (const auto [key, value] : fields_) {
        if (PyDict_Check(value.ptr())) nested_maps_[key] = value;
    }
    snapshot_ = latest;
}

void OutputFields::merge_into(const nb::dict& result) const {
    merge(result, fields_);
    for (const auto [key, map] : nested_maps_) result[key] = copy_map(map);
}

void submit_direction(const Channel& channel, const Verdict& verdict, const nb::dict& metadata) {
    const auto integer = [&](const char* key, const auto& fallback) {
        return as_int(true_entry_or(metadata, key, fallback));
    };
    const std::string raw_label = as_bool(verdict.raw_label) ? as_text(verdict.raw_label) : std::string(standby_label);
    const nb::object update =
        call(referee("DirectionUpdate"), keyword("raw_label", raw_label),
             keyword("filtered_direction", label_of(verdict.filtered)), keyword("confidence", verdict.confidence),
             keyword("model_window_source_monotonic_ns", integer("model_point_source_monotonic_ns", 0)),
             keyword("model_consumed_monotonic_ns", integer("model_consume_monotonic_ns", platform::now())),
             keyword("logical_stream_epoch", stream_epoch(metadata)),
             keyword("logical_tick", metadata.contains(interned("logical_tick")) ? integer("logical_tick", 0) : -1));
    channel.tell_arbiter("submit_direction_update", update);
}

}  // namespace kivrel::python::worker
