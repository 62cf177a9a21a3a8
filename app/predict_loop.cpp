// app.predict_loop: the thread that turns logical points into commands for the output arbiter.
#include "python/exit_watch.h"
#include "python/module.h"
#include "python/qt.h"
#include "python/realtime/worker/arbiter.h"
#include "python/realtime/worker/loop.h"
#include "python/realtime/worker/predictor.h"
#include "python/realtime/worker/reports.h"
#include "python/realtime/worker/session.h"
#include "python/realtime/worker/settings.h"

namespace kivrel::python::worker {
namespace {

void publish_constants(Module& module) {
    nb::set motion_labels;
    for (const Direction direction : every<Direction>) motion_labels.add(to_python(display_text(direction)));
    module.constant("MOTION_LABELS", motion_labels);
    module.constant("PUBLIC_INFERENCE_ERRORS", make_dict({{"load", public_error::load},
                                                          {"runtime", public_error::runtime},
                                                          {"mapping", public_error::mapping}}));
    module.constant("INFERENCE_LOAD_DIAGNOSTIC_FALLBACK", load_diagnostic_fallback);
    module.constant("LIVE_MAPPING_SETTING_FIELDS", live_mapping_setting_fields());
}

using Filter = const Self<TransitionFilter>&;

nb::dict apply(Filter self, std::optional<std::string_view> raw_label, bool fresh, double confidence) {
    const Command target = direction_of_label(raw_label.value_or(""));
    return transition_map(self->apply(target, fresh ? Freshness::fresh : Freshness::held, confidence));
}

nb::dict by_label(const auto& values) {
    nb::dict map;
    for (const Direction direction : every<Direction>) put(map, {{display_text(direction), values[direction]}});
    return map;
}

nb::dict by_pair(const std::map<std::pair<Direction, Direction>, std::int64_t>& counts) {
    nb::dict map;
    for (const auto& [change, count] : counts) {
        map[to_python(std::tuple{display_text(change.first), display_text(change.second)})] = to_python(count);
    }
    return map;
}

Command normalized(std::optional<std::string_view> label) { return direction_of_label(label.value_or("")); }

Transition demands_of(Filter self, std::optional<std::string_view> target_label) {
    return self->demands_of(normalized(target_label), 1.0);
}

void publish_filter_steps(Class& filter) {
    filter
        .method(
            "_normalize_label(self, label)",
            [](Filter, std::optional<std::string_view> label) { return label_of(normalized(label)); },
            "One of the four motion labels or standby: walking and running are forward, all else stands still.")
        .method(
            "_switch_type(self, target_label)",
            [](Filter self, std::optional<std::string_view> target) { return demands_of(self, target).type; },
            "'none', 'start', 'stop' or 'direction': what a switch to the label would be from the current one.")
        .method(
            "_required_count(self, target_label)",
            [](Filter self, std::optional<std::string_view> target) { return demands_of(self, target).required_count; },
            "The fresh predictions in a row that a switch to the label takes from the current one.")
        .method(
            "_start_required_settings(self, settings)",
            [](Filter, nb::handle settings) { return by_label(start_required_settings(settings)); },
            "The start counts of the settings, by label.")
        .method(
            "_start_confidence_settings(self, settings)",
            [](Filter, nb::handle settings) { return by_label(start_confidence_settings(settings)); },
            "The start thresholds of the settings, by label.")
        .method(
            "_direction_required_settings(self, settings)",
            [](Filter, nb::handle settings) { return by_pair(direction_required_settings(settings)); },
            "The counts for a change of direction of the settings, by pair of labels.");
}

void publish_filter(Module& module) {
    Class filter =
        module.plain_class("CommandTransitionFilter", "Accepts a new command only after enough predictions in a row.");
    filter
        .method(
            "__init__(self, settings, enabled=True)",
            [](nb::handle self, nb::handle settings, bool enabled) {
                emplace_state<TransitionFilter>(self, make_filter(settings, enabled));
            },
            "Starts at standby. A filter that is not enabled takes every command at once.")
        .method(
            "update_settings(self, settings)",
            [](Filter self, nb::handle settings) { update_rules(self->rules(), settings); },
            "Takes new counts and thresholds, under which a pending switch continues.")
        .method("apply(self, raw_label, fresh_prediction, confidence=1.0)", apply,
                "Takes one prediction and returns the filtered label with the state of the switch. A confidence "
                "that is not a finite number passes no start threshold.")
        .property("enabled", &TransitionFilter::enabled, "Whether commands have to be confirmed.")
        .property(
            "stop_required", [](Filter self) { return self->rules().stop_required; }, "The count for a stop.")
        .property(
            "start_required", [](Filter self) { return by_label(self->rules().start_required); },
            "The count for a start, by label.")
        .property(
            "start_confidence_threshold",
            [](Filter self) { return by_label(self->rules().start_confidence_threshold); },
            "What each prediction of a start must exceed, by label.")
        .property(
            "direction_required", [](Filter self) { return by_pair(self->rules().direction_required); },
            "The count for a change of direction, by pair of labels.")
        .property(
            "current_label", [](Filter self) { return label_of(self->current()); }, "The filtered label.")
        .property(
            "pending_label", [](Filter self) { return self->pending().label(); }, "The label being counted, or None.")
        .property("pending_count", [](Filter self) { return self->pending().count; }, "Its predictions so far.");
    publish_filter_steps(filter);
}

void configure(const Worker& self, nb::handle settings, std::string_view checkpoint_path, std::string_view mode,
               nb::handle threshold_calibration_mode, bool key_injector_allowed, bool output_enabled, double position) {
    self->set_homepage_position(position);
    self.attr(interned("settings")) = settings;
    self.attr(interned("checkpoint_path")) = to_python(checkpoint_path);
    self.attr(interned("mode")) = to_python(mode);
    self.attr(interned("threshold_calibration_mode")) = threshold_calibration_mode;
    self.attr(interned("key_injector_allowed")) = to_python(key_injector_allowed);
    self.attr(interned("output_enabled")) = to_python(output_enabled);
}

void construct(nb::handle self, nb::handle parent) {
    construct_qt_base("QThread", self, parent);
    emplace_state<Channel>(self);
    configure(Worker(self), nb::none(), "", "raw_imu", Py_False, true, true, 0.5);
    watch_until_exit("app.predict_loop", self);
}

// Its arbiter is brought to rest by its own module, before any worker is asked to stop.
void ask_to_stop(nb::handle instance) { Worker(instance)->ask_to_stop(); }

void publish_worker(Module& module) {
    module
        .qt_class("InferenceWorker", "QThread",
                  "Runs one inference session. Its signals come from several threads: connect them queued.\n\n"
                  "Signals: loaded(dict), the load information, once the model and the arbiter are ready; "
                  "result(dict), a result map; debug_record(dict), a debug record; status(str), a status text; "
                  "pipe_state(bool, str), whether the motion output was written and its last error; error(str), "
                  "the public text of a failure.",
                  {{"loaded", {"object"}},
                   {"result", {"object"}},
                   {"debug_record", {"object"}},
                   {"status", {"str"}},
                   {"pipe_state", {"bool", "str"}},
                   {"error", {"str"}}})
        .method("__init__(self, parent=None)", construct, "Does not start the thread.")
        .method(
            "configure(self, settings, checkpoint_path, mode, threshold_calibration_mode=False, "
            "key_injector_allowed=True, output_enabled=True, homepage_forward_speed1_position=0.5)",
            configure, "Call before start(). Keeps the settings record itself, not a copy.")
        .method(
            "submit_inference_point(self, point, metadata=None)", &Channel::submit_inference_point,
            "Queues a LogicalPoint or a sequence of numbers. A full queue is discarded and the model starts afresh.")
        .method("submit_fast_mapping_window(self, update, metadata=None)", &Channel::submit_fast_mapping_window,
                "Hands a FastMappingUpdate straight to the arbiter, once the model has loaded.")
        .method("_on_arbiter_event(self, event_type, metadata, snapshot)", &on_arbiter_event,
                "Emits an event that the arbiter published as a 'mapping' result, and as a debug record if asked.")
        .method("update_runtime_settings(self, settings)", &Channel::update_runtime_settings,
                "Queues a copy of the record for the filter and the arbiter. False when no session runs.")
        .method("update_homepage_forward_speed1_position(self, position)", &Channel::update_homepage_position,
                "Stores the position and passes it to the session. False when none runs.")
        .method("update_live_mapping_settings(self, settings)", &Channel::update_live_mapping_settings,
                "Gives the arbiter new thresholds and strengths at once. False when no session runs.")
        .method("request_stop(self)", &Channel::request_stop,
                "Brings the outputs to rest and lets the thread end, without waiting for that.")
        .method("run(self)", run_session, "The thread's body.")
        .method("_load_predictor(self)", &load_predictor_pair,
                "Loads the session's model from the settings and the checkpoint: (predictor, load information).")
        .method(
            "_apply_torch_thread_settings(self, predict)",
            [](const Worker& self, nb::handle predict) {
                return apply_torch_thread_settings(predict, self.attr(interned("settings")));
            },
            "Applies the settings' thread counts to the package's torch, and returns the counts in force.")
        .method("_emit_debug_record(self, metadata, point, prediction)", emit_debug_record,
                "Emits the debug record of a fed point, if the point's own metadata asks for one.")
        .class_method(
            "_checkpoint_int(cls, checkpoint_data, keys, fallback)",
            [](nb::handle, nb::handle checkpoint, nb::handle keys, nb::handle fallback) {
                return checkpoint_int(checkpoint, keys, from_python<std::int64_t>(fallback));
            },
            "int() of the value under the first of `keys` that is there and not None, else the fallback.")
        .class_method(
            "_checkpoint_source(cls, checkpoint_data, keys)",
            [](nb::handle, nb::handle checkpoint, nb::handle keys) { return checkpoint_source(checkpoint, keys); },
            "'checkpoint.' and the first of `keys` that is there and not None, else 'config'.")
        .class_method(
            "_set_feature_mode(cls, config, mode)",
            [](nb::handle, nb::handle config, nb::handle mode) { set_feature_mode(config, mode); },
            "Sets a runtime configuration module to 'raw_imu' or 'horizontal_calibrated'.")
        .class_method(
            "_align_window_config_to_checkpoint(cls, config, predict, checkpoint)",
            [](nb::handle, nb::handle config, nb::handle predict, nb::handle checkpoint) {
                align_window_config_to_checkpoint(config, predict, checkpoint);
            },
            "Gives `config` and predict.C the windows that the checkpoint file declares.");
}

}  // namespace

NB_MODULE(predict_loop, handle) {
    Module module(handle, "Feeds logical points to the model and passes the confirmed commands on to the output.",
                  {"app.app_config", "app.checkpoint_loaders", "app.model_refs", "app.output_referee",
                   "app.stride_clock", "app.gait_thresholds", "app.ensemble_predictor"});
    for (const char* name : {"AppSettings", "COMMAND_TRANSITION_FIELDS", "COMMAND_DIRECTION_KEYS"}) {
        module.constant(name, import_module("app.app_config").attr(name));  // A host without them fails here.
    }
    publish_constants(module);
    module.function("merge_live_mapping_settings(current, update)", merge_live_mapping_settings,
                    "A copy of `current` with the LIVE_MAPPING_SETTING_FIELDS of `update`.");
    publish_filter(module);
    publish_worker(module);
    publish_exit_watch(module, {.ask_to_stop = ask_to_stop, .wait_until = wait_for_thread});
}

}  // namespace kivrel::python::worker
