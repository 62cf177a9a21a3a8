// app.exchange_worker: runs the exchange service's network operations in the background, one job at a time, and
// reports them only through Qt signals.
#include <mutex>

#include "python/module.h"
#include "python/qt.h"

namespace kivrel::python {
namespace {

/// Held only to read or write the two flags: never across a call into Python, so that a thread that holds the
/// GIL never waits here for one that needs it.
struct WorkerState {
    std::mutex lock;
    bool busy = false;
    bool closed = false;
};

using Worker = const Self<WorkerState>&;

bool is_closed(Worker self) {
    const std::scoped_lock lock(self->lock);
    return self->closed;
}

nb::object cancel_event(nb::handle self) { return self.attr("_cancel_event"); }

/// Clears busy, and says so unless the worker has been shut down.
void finish(Worker self) {
    bool closed = false;
    {
        const std::scoped_lock lock(self->lock);
        self->busy = false;
        closed = self->closed;
    }
    if (!closed) emit(self, "busy_changed", false);
}

void construct(nb::handle self, nb::handle service) {
    construct_qt_base("QObject", self, nb::none());
    self.attr("_service") = service;
    self.attr("_cancel_event") = call(import_module("threading").attr("Event"));
    emplace_state<WorkerState>(self);
}

bool start(Worker self, const std::string& operation, nb::handle target) {
    {
        const std::scoped_lock lock(self->lock);
        if (self->closed || self->busy) return false;
        self->busy = true;
    }
    // Not under the lock, which must never wait for the GIL. A shutdown that set the event before it was cleared
    // has closed the worker already, and so is seen here.
    call_method(cancel_event(self), "clear");
    if (is_closed(self)) call_method(cancel_event(self), "set");
    emit(self, "busy_changed", true);
    try {
        const nb::object thread =
            call_method(import_module("threading"), "Thread", keyword("target", self.attr("_execute")),
                        keyword("args", std::tuple{operation, target}),
                        keyword("name", "controller-preset-" + operation), keyword("daemon", true));
        call_method(thread, "start");
    } catch (const nb::python_error&) {
        finish(self);
        throw;
    }
    return true;
}

void report_failure(Worker self, const std::string& operation, const nb::python_error& error) {
    if (is_closed(self)) return;
    const nb::object text = call_method(import_module("app.preset_exchange"), "public_network_error", error.value());
    emit(self, "failed", operation, text);
}

/// The body of every job thread. An ordinary error ends here; an exit or interrupt request passes on.
void execute(Worker self, const std::string& operation, nb::handle target) {
    try {
        try {
            call(target);
        } catch (const nb::python_error& error) {
            if (!error.matches(PyExc_Exception)) throw;
            report_failure(self, operation, error);
        }
    } catch (...) {
        finish(self);
        throw;
    }
    finish(self);
}

/// One service call, with the worker's event, and its result for `signal` unless the worker has been shut down.
template <class... Arguments>
auto job(const char* method, const char* signal) {
    return [method, signal](Worker self, Arguments... arguments) {
        const nb::object result =
            call_method(self.attr("_service"), method, arguments..., keyword("cancel_event", cancel_event(self)));
        if (is_closed(self)) {
            // The downloaded files would outlive the worker that nobody listens to any more.
            if (std::string_view(signal) == "download_completed") call_method(result, "cleanup");
            return;
        }
        emit(self, signal, result);
    };
}

bool start_submission(Worker self, nb::handle steamvr_root, nb::handle preset_id) {
    if (!PyUnicode_Check(preset_id.ptr())) refuse_type(preset_id, "str");
    const nb::object target =
        call(import_module("functools").attr("partial"), self.attr("_run_submission"), steamvr_root, preset_id);
    return start(self, "submission", target);
}

void shutdown(Worker self) {
    {
        const std::scoped_lock lock(self->lock);
        self->closed = true;
    }
    call_method(cancel_event(self), "set");
}

auto start_job(const char* operation, const char* target) {
    return [operation, target](Worker self) { return start(self, operation, self.attr(target)); };
}

}  // namespace

NB_MODULE(exchange_worker, handle) {
    Module module(handle, "Runs the preset exchange's network jobs in the background, one at a time.",
                  {"app.preset_exchange"});
    module
        .qt_class("ControllerPresetNetworkWorker", "QObject",
                  "Runs one job of the exchange service at a time on a daemon thread, and reports its outcome "
                  "through signals only: catalog_completed(ControllerPresetCatalogResult), "
                  "download_completed(DownloadedControllerPresetBatch, handed over: the receiver imports its "
                  "candidates and calls its cleanup()), submission_completed(ControllerPresetSubmissionResult), "
                  "failed(operation, text) with the operation's name and the text that the user may see, and "
                  "busy_changed(bool): true when a start is accepted, false when its job has ended.",
                  {{"catalog_completed", {"object"}},
                   {"download_completed", {"object"}},
                   {"submission_completed", {"object"}},
                   {"failed", {"str", "str"}},
                   {"busy_changed", {"bool"}}})
        .method("__init__(self, service)", construct, "Opens no connection and starts no thread.")
        .property(
            "service", [](nb::handle self) { return self.attr("_service"); }, "The service that every job calls.")
        .property(
            "busy",
            [](Worker self) {
                const std::scoped_lock lock(self->lock);
                return self->busy;
            },
            "Whether a job holds the worker.")
        .method("start_catalog_check(self)", start_job("catalog_check", "_run_catalog_check"),
                "Starts a catalog check, unless a job runs or the worker is shut down; says whether it did.")
        .method("start_download_new(self)", start_job("download_new", "_run_download_new"),
                "Starts a download of the new presets, unless a job runs or the worker is shut down.")
        .method("start_submission(self, steamvr_root, preset_id)", start_submission,
                "Starts a submission of the preset's installed binding, unless a job runs or the worker is shut "
                "down. A preset id that is not text is a TypeError.")
        .method("shutdown(self)", shutdown,
                "Refuses every later start and cancels the running job at its next check. Waits for nothing.")
        .method("_start(self, operation, target)", start, "Starts `target` on a new job thread.")
        .method("_execute(self, operation, target)", execute, "The body of a job thread.")
        .method("_is_closed(self)", is_closed, "Whether the worker has been shut down.")
        .method("_run_catalog_check(self)", job<>("detect_catalog", "catalog_completed"), "The catalog check.")
        .method("_run_download_new(self)", job<>("download_new_presets", "download_completed"),
                "The download; a batch that nobody will receive is cleaned up.")
        .method(
            "_run_submission(self, steamvr_root, preset_id)",
            [](Worker self, nb::handle steamvr_root, nb::handle preset_id) {
                const nb::object root = call(import_module("pathlib").attr("Path"), steamvr_root);
                job<nb::handle, nb::handle>("submit_installed_binding", "submission_completed")(self, root, preset_id);
            },
            "The submission.");
}

}  // namespace kivrel::python
