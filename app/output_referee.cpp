// app.output_referee: the thread that merges direction and strength and drives the output devices.
#include "python/exit_watch.h"
#include "python/module.h"
#include "python/realtime/arbiter_host.h"
#include "python/realtime/arbiter_inputs.h"
#include "python/realtime/arbiter_records.h"

namespace kivrel::python {
namespace {

void publish_records(Module& module) {
    module.constant("PRIMARY_MAX_AGE_NS", primary_max_age);
    module.constant("PRIMARY_RESUME_MAX_AGE_NS", primary_resume_max_age);
    module.constant("DIRECTION_QUEUE_CAPACITY", direction_queue_capacity);
    module.constant("OUTPUT_QUEUE_CAPACITY", direction_queue_capacity);
    module.constant("FAST_WINDOW_MAX_POINTS", fast_window_max_points);

    module.record<DirectionUpdate>("One filtered prediction, on its way to the arbiter.");
    module.record<OutputArbiterSnapshot>("The account of one output event. A span that does not exist is ''.")
        .method("as_result_fields(self)", result_fields, "A new dict with the snapshot's entries of a result map.");
}

using Arbiter = const Self<HostedArbiter>&;

void construct(nb::handle self, nb::handle settings, std::string_view feature_mode, bool key_injector_allowed,
               bool output_enabled, nb::handle event, nb::handle pipe_state, nb::handle status) {
    emplace_state<HostedArbiter>(self, self, read_arbiter_settings(settings),
                                 ArbiterOptions{.feature_mode = Choice<AccelerationFrame>(feature_mode),
                                                .key_injector_allowed = key_injector_allowed,
                                                .output_enabled = output_enabled},
                                 ArbiterCallbacks{event, pipe_state, status});
    watch_until_exit("app.output_referee", self);
}

/// A host's thread may still hold an arbiter, and the driver would go on reading its last packet.
void rest(nb::handle instance) {
    const Self<HostedArbiter> arbiter(instance);
    without_gil([&] { arbiter->core().abandon(); });
}

void update_runtime_settings(Arbiter self, nb::handle settings) {
    ArbiterSettings read = read_arbiter_settings(settings);
    const WithoutGil released;
    self->core().update_runtime_settings(std::move(read));
}

void publish_arbiter(Module& module) {
    module
        .plain_class("RealtimeOutputArbiter",
                     "The one owner of all physical output: direction follows the model, strength the fast path.\n\n"
                     "Any thread may call it, and so may its callbacks. If an event or a callback fails, the output is "
                     "stopped, the error is logged and the next event is served.")
        .method(
            "__init__(self, settings, feature_mode, key_injector_allowed, output_enabled, event_callback=None, "
            "pipe_state_callback=None, status_callback=None)",
            construct,
            "Copies the settings; starts no thread and opens no device. After the devices, an event calls "
            "status_callback(text) if the latency mode changed, pipe_state_callback(connected, error) and "
            "event_callback(event_type, metadata, snapshot), in that order.")
        .method(
            "start(self)", [](Arbiter self) { self->core().start(); },
            "Starts the output thread, unless it runs or the arbiter was abandoned.")
        .method(
            "stop(self)", [](Arbiter self) { self->core().stop(); },
            "Drops what is pending, waits up to a second for the thread, forces a stop and closes the devices.",
            Gil::released)
        .method(
            "submit_direction_update(self, update)",
            [](Arbiter self, nb::handle update) { return self->core().submit(read_direction_update(update)); },
            "Queues an update that is at most a second old. True if it was queued and is at most 100 ms old.")
        .method("submit_fast_mapping_window(self, update, metadata=None)", &HostedArbiter::submit_fast_mapping_window,
                "Replaces the window that is waiting, if any. False unless the arbiter runs.")
        .method(
            "update_settings(self, settings)",
            [](Arbiter self, nb::handle settings) { self->core().update_settings(read_arbiter_settings(settings)); },
            "Takes a copy of the settings, home-page position included. An unreadable record changes nothing.")
        .method("update_runtime_settings(self, settings)", update_runtime_settings,
                "As update_settings, after forcing a stop if the device or the sprint's route changes.")
        .method(
            "update_homepage_position(self, position)",
            [](Arbiter self, double position) { self->core().update_homepage_position(position); },
            "Sets the forward-speed-1 slider, from 0 to 1, until the next settings update.")
        .method(
            "snapshot(self)", [](Arbiter self) { return self->record_of(self->core().snapshot()); },
            "The latest OutputArbiterSnapshot.")
        .method(
            "force_stop(self)", [](Arbiter self) { self->core().force_stop(); },
            "Ends the sprint, releases the keys and centres the stick, until the next event.", Gil::released)
        .class_method(
            "_direction_vector(cls, direction)",
            [](nb::handle, std::string_view direction) { return direction_vector(direction); },
            "The stick's direction and the command name of a label, as (x, y, command_name).")
        .class_method(
            "_sprint_route_signature(cls, settings)",
            [](nb::handle, nb::handle settings) { return sprint_route_signature(settings); },
            "The settings that decide where sprint actions go: a change of these forces a stop.");
}

}  // namespace

NB_MODULE(output_referee, handle) {
    Module module(
        handle, "Merges the model's direction with the fast path's strength, and drives stick or keyboard.",
        {"app.stride_clock", "app.gait_thresholds", "app.dash_trigger", "app.vector_link", "app.key_injector"});
    publish_records(module);
    publish_arbiter(module);
    publish_exit_watch(module, {.rest = rest});
}

}  // namespace kivrel::python
