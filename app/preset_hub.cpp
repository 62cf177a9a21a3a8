// app.preset_hub: the facade through which the host's pages reach the preset operations.
#include <algorithm>

#include "python/facade.h"
#include "python/qt.h"

namespace kivrel::python {
namespace {

void construct(nb::handle self, nb::handle services, nb::handle page, nb::handle startup_catalog,
               nb::handle network_shutdown, nb::handle scan_thread_getter, nb::handle cleanup_request, nb::handle scan,
               nb::handle deploy, nb::handle convert_legacy_driver, nb::handle selfcheck_driver,
               nb::handle flush_settings, nb::handle parent) {
    construct_facade(self, services, parent,
                     {{"page", page},
                      {"_startup_catalog", startup_catalog},
                      {"_network_shutdown", network_shutdown},
                      {"_scan_thread_getter", scan_thread_getter},
                      {"_cleanup_request", cleanup_request},
                      {"_scan", scan},
                      {"_deploy", deploy},
                      {"_convert_legacy_driver", convert_legacy_driver},
                      {"_selfcheck_driver", selfcheck_driver},
                      {"_flush_settings", flush_settings},
                      {"_started", false}});
    register_facade(self);
}

void start_up(nb::handle self) {
    if (as_bool(self.attr("_started"))) return;
    self.attr("_started") = to_python(true);  // First, for the host's callable may call back in.
    call_method(self, "_startup_catalog");
    emit(self, "started");
}

/// False only for a thread that was waited for in vain.
bool stop_thread(nb::handle thread, std::int64_t timeout_ms) {
    const std::optional<nb::object> is_running = find_attribute(thread, "isRunning");
    if (!is_running || !as_bool(call(*is_running))) return true;
    if (const auto interrupt = find_method(thread, "requestInterruption")) call(*interrupt);
    const std::optional<nb::object> wait = find_method(thread, "wait");
    return !wait || as_bool(call(*wait, std::max<std::int64_t>(timeout_ms, 0)));
}

bool shut_down(nb::handle self, PlainInteger timeout_ms) {
    call_method(self, "_network_shutdown");
    const bool stopped = stop_thread(call_method(self, "_scan_thread_getter"), timeout_ms.value);
    if (stopped) {
        call_method(self, "_cleanup_request");
        self.attr("_started") = to_python(false);
    }
    emit(self, "stopped", stopped);
    return stopped;
}

}  // namespace

NB_MODULE(preset_hub, handle) {
    Module module(handle, "The controller of the presets. The host supplies the operations themselves.");
    facade_class(module, "ControllerPresetController",
                 "Public lifecycle boundary for preset networking, scans and deployment.\n\n"
                 "Signals: started(), when startup() runs the start-up catalog step; stopped(completed), at the end of "
                 "shutdown(): False when the scan thread outlasted the time limit.",
                 {{"started", {}}, {"stopped", {"bool"}}})
        .method(
            "__init__(self, services, *, page, startup_catalog, network_shutdown, scan_thread_getter, "
            "cleanup_request, scan=None, deploy=None, convert_legacy_driver=None, selfcheck_driver=None, "
            "flush_settings=None, parent=None)",
            construct,
            "Registers the controller with `services`. The callables take no arguments, their results are ignored "
            "but for scan_thread_getter's, they are called on the caller's thread, and what they raise reaches the "
            "caller. A callable that defaults to None makes its operation do nothing.\n\n"
            "startup() calls startup_catalog(). shutdown() calls network_shutdown(), then scan_thread_getter(), "
            "which returns the host's scan thread or None; of that it calls isRunning(), requestInterruption() and "
            "wait(milliseconds), a true value when the thread ended, each only when it has it; cleanup_request() "
            "comes last, and not at all after a wait in vain.")
        .method("startup(self)", start_up, "Runs the start-up catalog step, once until a shutdown completes.")
        .method("scan(self)", forward_if_given("_scan"), "Starts the host's scan for bindings, if it has one.")
        .method("deploy(self)", forward_if_given("_deploy"), "Starts the host's deployment, if it has one.")
        .method("convert_legacy_driver(self)", forward_if_given("_convert_legacy_driver"),
                "Starts the host's conversion of a legacy driver, if it has one.")
        .method("selfcheck_driver(self)", forward_if_given("_selfcheck_driver"),
                "Starts the host's driver self-check, if it has one.")
        .method("shutdown(self, timeout_ms=5000)", shut_down,
                "Stops the network and the scan, then cleans up. False, and no cleanup, if the scan outlasts the "
                "time limit.");
}

}  // namespace kivrel::python
