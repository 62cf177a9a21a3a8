#include "python/exchange/network_worker.h"

#include "python/qt.h"

namespace kivrel::python {
namespace {

nb::object cancel_event(nb::handle self) { return self.attr("_cancel_event"); }

/// Clears busy, and says so unless the worker has been shut down.
void finish(NetworkWorker self) {
    bool closed = false;
    {
        const std::scoped_lock lock(self->lock);
        self->busy = false;
        closed = self->closed;
    }
    if (!closed) emit(self, "busy_changed", false);
}

void report_failure(NetworkWorker self, const std::string& operation, const nb::python_error& error) {
    if (is_closed(self)) return;
    // Looked up in the worker's module, which took it from the exchange at load, so that a stand-in put there applies.
    const nb::object text = call_method(import_module("app.exchange_worker"), "public_network_error", error.value());
    emit(self, "failed", operation, text);
}

/// What becomes of a job's result when the worker has been shut down and nobody will receive it.
enum class Unclaimed {
    dropped,
    /// A download's files would outlive the worker that nobody listens to any more.
    cleaned_up,
};

/// One service call and the signal that carries its result.
struct Job {
    const char* method;
    const char* signal;
    Unclaimed unclaimed = Unclaimed::dropped;
};

constexpr Job catalog_check{.method = "detect_catalog", .signal = "catalog_completed"};
constexpr Job download_new{
    .method = "download_new_presets", .signal = "download_completed", .unclaimed = Unclaimed::cleaned_up};
constexpr Job submission{.method = "submit_installed_binding", .signal = "submission_completed"};

/// The job's service call, with the worker's event, and its result for the job's signal unless the worker has been
/// shut down.
void run_job(NetworkWorker self, const Job& job, const auto&... arguments) {
    const nb::object result =
        call_method(self.attr("_service"), job.method, arguments..., keyword("cancel_event", cancel_event(self)));
    if (is_closed(self)) {
        if (job.unclaimed == Unclaimed::cleaned_up) call_method(result, "cleanup");
        return;
    }
    emit(self, job.signal, result);
}

}  // namespace

void construct_network_worker(nb::handle self, nb::handle service) {
    construct_qt_base("QObject", self, nb::none());
    self.attr("_service") = service;
    self.attr("_cancel_event") = call(import_module("threading").attr("Event"));
    emplace_state<NetworkWorkerState>(self);
}

bool is_busy(NetworkWorker self) {
    const std::scoped_lock lock(self->lock);
    return self->busy;
}

bool is_closed(NetworkWorker self) {
    const std::scoped_lock lock(self->lock);
    return self->closed;
}

bool start_job(NetworkWorker self, const std::string& operation, nb::handle target) {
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

void execute_job(NetworkWorker self, const std::string& operation, nb::handle target) {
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

void run_catalog_check(NetworkWorker self) { run_job(self, catalog_check); }

void run_download_new(NetworkWorker self) { run_job(self, download_new); }

void run_submission(NetworkWorker self, nb::handle steamvr_root, nb::handle preset_id) {
    const nb::object root = call(import_module("pathlib").attr("Path"), steamvr_root);
    run_job(self, submission, root, preset_id);
}

bool start_submission(NetworkWorker self, nb::handle steamvr_root, nb::handle preset_id) {
    if (!PyUnicode_Check(preset_id.ptr())) refuse_type(preset_id, "str");
    const nb::object target =
        call(import_module("functools").attr("partial"), self.attr("_run_submission"), steamvr_root, preset_id);
    return start_job(self, "submission", target);
}

void shut_down(NetworkWorker self) {
    {
        const std::scoped_lock lock(self->lock);
        self->closed = true;
    }
    call_method(cancel_event(self), "set");
}

}  // namespace kivrel::python
