// app.exchange_worker: runs the exchange service's network operations in the background, one job at a time, and
// reports them only through Qt signals.
#include "python/exchange/network_worker.h"
#include "python/module.h"

namespace kivrel::python {
namespace {

// Publishes a QObject class to Python whose methods are free C++ functions taken from the included
// worker header. A public start ends in start_job, which gets an operation name and the method to
// run; start_named builds such a starter for the operations without arguments, while
// start_submission is a function of its own. Results leave through the signals declared beside the
// methods. The lambda made here keeps two pointers and no copy of the text, so both names must
// live as long as the module, as string literals do.
auto start_named(const char* operation, const char* target) {
    // The target is looked up on the instance at each start, so a method that a Python subclass
    // overrides is the one that runs.
    return [operation, target](NetworkWorker self) { return start_job(self, operation, self.attr(target)); };
}

}  // namespace

NB_MODULE(exchange_worker, handle) {
    Module module(handle, "Runs the preset exchange's network jobs in the background, one at a time.",
                  {"app.preset_exchange"});
    // Imported while this module is being made: if app.preset_exchange cannot be imported, neither
    // can this one.
    const nb::object exchange = import_module("app.preset_exchange");
    // These are the very objects that app.preset_exchange holds at this moment. Replacing one
    // there later does not change the name here.
    for (const char* name : {"ControllerPresetWebDavService", "public_network_error"}) {
        module.constant(name, exchange.attr(name));
    }
    // start_named refers to `_run_catalog_check` and `_run_download_new` by text. Renaming either
    // method below without its string compiles, and shows up only when that job is started.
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
        .method("__init__(self, service)", construct_network_worker, "Opens no connection and starts no thread.")
        .property(
            "service", [](nb::handle self) { return self.attr("_service"); }, "The service that every job calls.")
        .property("busy", is_busy, "Whether a job holds the worker.")
        .method("start_catalog_check(self)", start_named("catalog_check", "_run_catalog_check"),
                "Starts a catalog check, unless a job runs or the worker is shut down; says whether it did.")
        .method("start_download_new(self)", start_named("download_new", "_run_download_new"),
                "Starts a download of the new presets, unless a job runs or the worker is shut down.")
        .method("start_submission(self, steamvr_root, preset_id)", start_submission,
                "Starts a submission of the preset's installed binding, unless a job runs or the worker is shut "
                "down. A preset id that is not text is a TypeError.")
        .method("shutdown(self)", shut_down,
                "Refuses every later start and cancels the running job at its next check. Waits for nothing.")
        .method("_start(self, operation, target)", start_job, "Starts `target` on a new job thread.")
        .method("_execute(self, operation, target)", execute_job, "The body of a job thread.")
        .method("_is_closed(self)", is_closed, "Whether the worker has been shut down.")
        .method("_run_catalog_check(self)", run_catalog_check, "The catalog check.")
        .method("_run_download_new(self)", run_download_new,
                "The download; a batch that nobody will receive is cleaned up.")
        .method("_run_submission(self, steamvr_root, preset_id)", run_submission, "The submission.");
}

}  // namespace kivrel::python
