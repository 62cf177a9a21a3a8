// app.predict_hub: the facade through which the host's pages start and stop inference sessions.
#include <fmt/format.h>

#include <set>

#include "python/facade.h"
#include "python/qt.h"
#include "support/text.h"

namespace kivrel::python {
namespace {

enum class SessionMode { normal, calibration, gait };

constexpr auto names(SessionMode) { return std::to_array<std::string_view>({"normal", "calibration", "gait"}); }

struct Lifecycle {
    /// Set while a session is recorded as running.
    std::optional<SessionMode> mode;
    /// UTF-8 sorts by code point.
    std::set<std::string> debug_subscribers;
};

/// A worker's signal, and the slot of the session's receiver that passes it on. Slots run on the facade's thread.
struct Relay {
    const char* signal;
    const char* slot;
};

constexpr std::array relays{
    Relay{"result", "on_result"}, Relay{"debug_record", "on_debug_record"}, Relay{"status", "on_status"},
    Relay{"error", "on_error"},   Relay{"pipe_state", "on_pipe_state"},
};

using Controller = const Self<Lifecycle>&;

nb::object own_class(const char* name) { return import_module("app.predict_hub").attr(name); }

/// Raises ValueError for anything but a member of InferenceSessionMode or its text.
nb::object mode_member(const auto& mode) { return call(own_class("InferenceSessionMode"), mode); }

void publish_session_mode(Module& module) {
    const nb::dict members = make_dict(
        {{"NORMAL", SessionMode::normal}, {"CALIBRATION", SessionMode::calibration}, {"GAIT", SessionMode::gait}});
    const nb::object type =
        call_method(import_module("enum"), "Enum", "InferenceSessionMode", members,
                    keyword("module", "app.predict_hub"), keyword("type", nb::handle(&PyUnicode_Type)));
    type.attr("__doc__") = to_python("The kinds of inference session. Each member is also its text.");
    module.constant("InferenceSessionMode", type);
}

// A worker's signals are queued, and may arrive after the next session has begun: the last result and status
// of a stopped worker would reach a page that has already begun its next capture. So each session has a receiver
// of its own, and only the latest is heard. QObject.sender() cannot tell: the host may reuse a worker, or have
// destroyed it by then.
bool is_current_watch(nb::handle watch, nb::handle controller) { return watch.is(controller.attr("_session_watch")); }

/// A slot that emits the facade's `signal` with what it hears.
template <class... Arguments>
auto relay_to(const char* signal) {
    return [signal](nb::handle watch, Arguments... arguments) {
        const nb::object controller = call_method(watch, "parent");
        if (is_current_watch(watch, controller)) emit(controller, signal, arguments...);
    };
}

void publish_session_watch(Module& module) {
    constexpr auto relay_doc = "Passes a signal of the session's worker on, unless a later session has begun.";
    module.qt_class("_SessionWatch", "QObject", "Receives the signals of the worker of one session.", {})
        .method("on_result(self, result)", relay_to<nb::handle>("result"), relay_doc)
        .method("on_debug_record(self, record)", relay_to<nb::handle>("debug_record"), relay_doc)
        .method("on_status(self, text)", relay_to<nb::handle>("status_changed"), relay_doc)
        .method("on_error(self, text)", relay_to<nb::handle>("error"), relay_doc)
        .method("on_pipe_state(self, connected, error)", relay_to<nb::handle, nb::handle>("pipe_state_changed"),
                relay_doc)
        .method(
            "on_finished(self)",
            [](nb::handle self) {
                const nb::object controller = call_method(self, "parent");
                if (is_current_watch(self, controller)) call_method(controller, "_on_worker_finished");
            },
            "Ends the session's record unless a later session has begun.");
}

nb::object replace_session_watch(nb::handle self) {
    const nb::object previous = self.attr("_session_watch");
    if (!previous.is_none()) call_method(previous, "deleteLater");  // Not now: its slot may be what called us.
    nb::object watch = call(own_class("_SessionWatch"), self);
    self.attr("_session_watch") = watch;
    return watch;
}

void connect_if_present(nb::handle worker, const char* name, nb::handle slot) {
    const std::optional<nb::object> signal = find_attribute(worker, name);
    if (signal && !signal->is_none()) call_method(*signal, "connect", slot);
}

void construct(nb::handle self, nb::handle services, nb::handle realtime_input, nb::handle start_session,
               nb::handle stop_session, nb::handle worker_getter, nb::handle flush_settings, nb::handle parent) {
    construct_facade(self, services, parent,
                     {{"realtime_input", realtime_input},
                      {"_start_session", start_session},
                      {"_stop_session", stop_session},
                      {"_worker_getter", worker_getter},
                      {"_flush_settings", flush_settings},
                      {"_session_watch", nb::none()}});
    emplace_state<Lifecycle>(self);
    register_facade(self);
}

nb::object recorded_mode(Controller self) { return self->mode ? mode_member(*self->mode) : nb::none(); }

nb::object current_worker(nb::handle self) { return call_method(self, "_worker_getter"); }

bool running(nb::handle self) {
    const nb::object worker = current_worker(self);
    if (worker.is_none()) return false;
    const std::optional<nb::object> is_running = find_attribute(worker, "isRunning");
    return !is_running || as_bool(call(*is_running));
}

bool start(Controller self, nb::handle requested) {
    const nb::object member = mode_member(requested);
    const SessionMode mode = named<SessionMode>(from_python<std::string_view>(member)).value();
    const nb::object started =
        call_method(self, "_start_session", keyword("threshold_calibration_mode", mode == SessionMode::calibration),
                    keyword("gait_analysis_mode", mode == SessionMode::gait));
    if (!as_bool(started)) return false;

    self->mode = mode;
    const nb::object watch = replace_session_watch(self);
    if (const nb::object worker = current_worker(self); !worker.is_none()) {
        for (const Relay& relay : relays) connect_if_present(worker, relay.signal, watch.attr(relay.slot));
        connect_if_present(worker, "finished", watch.attr("on_finished"));
    }
    emit(self, "session_started", member);
    emit(self, "status_changed", mode);
    return true;
}

void end_session(Controller self) {
    if (!std::exchange(self->mode, std::nullopt)) return;
    emit(self, "session_stopped");
    emit(self, "status_changed", "stopped");
}

void stop(Controller self, bool preserve_gait_result) {
    if (current_worker(self).is_none() && !self->mode) return;
    call_method(self, "_stop_session", keyword("preserve_gait_result", preserve_gait_result));
    if (self->mode) call_method(self, "_on_worker_finished");
}

void shut_down(nb::handle self) {
    call_method(self, "stop");
    if (const auto stop_input = find_method(self.attr("realtime_input"), "stop")) call(*stop_input);
}

nb::object diagnostics(Controller self) {
    const std::optional<nb::object> of_input = find_method(self.attr("realtime_input"), "diagnostics");
    nb::object map = of_input ? call(nb::handle(&PyDict_Type), call(*of_input)) : nb::dict();
    put(map, {{"session_mode", self->mode},
              {"running", running(self)},
              {"debug_subscribers", to_tuple(self->debug_subscribers)}});
    return map;
}

void subscribe_debug(Controller self, std::string_view given) {
    const std::string_view name = strip(given);
    if (name.empty()) raise(PyExc_ValueError, "调试订阅必须提供非空名称");
    const bool is_new = self->debug_subscribers.emplace(name).second;
    if (!is_new) raise(PyExc_ValueError, fmt::format("调试订阅已存在: {}", name));
}

void unsubscribe_debug(Controller self, std::string_view name) {
    self->debug_subscribers.erase(std::string(strip(name)));
}

void publish_controller(Module& module) {
    facade_class(module, "InferenceLifecycleController",
                 "Starts and stops inference sessions through the host, and relays the worker's signals.\n\n"
                 "Signals: session_started(mode), the InferenceSessionMode of a session that started; "
                 "session_stopped(), once when its record ends; result(map) and debug_record(map), as the worker "
                 "emits them; status_changed(text): the mode's value after a start, 'stopped' at the end, and each "
                 "status text of the worker; error(text), the worker's error texts; pipe_state_changed(connected, "
                 "text), whether the driver's shared memory is connected, and its last error.",
                 {{"session_started", {"object"}},
                  {"session_stopped", {}},
                  {"result", {"object"}},
                  {"debug_record", {"object"}},
                  {"status_changed", {"str"}},
                  {"error", {"str"}},
                  {"pipe_state_changed", {"bool", "str"}}})
        .method(
            "__init__(self, services, *, realtime_input, start_session, stop_session, worker_getter, "
            "flush_settings=None, parent=None)",
            construct,
            "Registers the controller with `services`. The callables are called on the caller's thread, and what "
            "they raise reaches the caller.\n\n"
            "start_session(threshold_calibration_mode=bool, gait_analysis_mode=bool), by keyword, both false for a "
            "normal session: configures and starts a worker, and returns a true value when a session started.\n"
            "stop_session(preserve_gait_result=bool), by keyword: asks the worker to stop; it need not wait.\n"
            "worker_getter(): the present InferenceWorker, or None, asked anew at each use. By the time "
            "start_session returns it gives the new worker, whose signals result, debug_record, status, error, "
            "pipe_state and finished are connected by name (one that it lacks is skipped); `running` calls its "
            "isRunning().\n"
            "realtime_input: the RealtimeInputCoordinator. shutdown() calls its stop() and diagnostics() its "
            "diagnostics(), a map, without arguments and only when it has them.\n"
            "flush_settings(): called by flush_to_settings(), if given.")
        .property("mode", recorded_mode, "The InferenceSessionMode of the recorded session, or None.")
        .property("worker", current_worker, "The host's present worker, or None.")
        .property("running", running, "Whether there is a worker and it runs.")
        .method("start(self, mode=InferenceSessionMode.NORMAL)", start,
                "Has the host start a session, and returns whether it did.")
        .method("stop(self, *, preserve_gait_result=False)", stop,
                "Has the host stop the session, and announces the end without waiting for the worker.")
        .method("shutdown(self)", shut_down, "Stops the session, then the input coordinator.")
        .method("diagnostics(self)", diagnostics, "The input coordinator's diagnostics and the session's state.")
        .method("subscribe_debug(self, name)", subscribe_debug, "Adds a subscriber. Its name must be new.")
        .method("unsubscribe_debug(self, name)", unsubscribe_debug, "Removes a subscriber, if there is such a one.")
        .method(
            "debug_enabled(self)", [](Controller self) { return !self->debug_subscribers.empty(); },
            "Whether anyone has subscribed.")
        .method("_on_worker_finished(self)", end_session, "Announces the session's end, once.");
}

}  // namespace

NB_MODULE(predict_hub, handle) {
    Module module(handle, "The controller of inference sessions. The host creates and owns the workers.");
    publish_session_mode(module);
    publish_session_watch(module);
    publish_controller(module);
}

}  // namespace kivrel::python
