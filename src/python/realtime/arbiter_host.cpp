/*
 * Connects an OutputArbiter to the Python object that owns it. HostedArbiter reads each window
 * from Python and submits it, with the metadata as context when there is an event callback.
 * Reports come back through PythonHost::deliver, which takes the GIL and calls the callbacks
 * stored on the instance. The host refers to the instance weakly, so that instance and arbiter do
 * not keep each other alive.
 */
#include "python/realtime/arbiter_host.h"

#include <string>
#include <utility>

#include "python/function.h"
#include "python/realtime/arbiter_inputs.h"
#include "python/realtime/arbiter_records.h"

namespace kivrel::python {
namespace {

constexpr auto module_name = "app.output_referee";

class PythonHost final : public ArbiterHost {
public:
    PythonHost(nb::handle instance, bool has_callbacks)
        : instance_(nb::weakref(instance)), has_callbacks_(has_callbacks) {}

    // A thread of Python's own has its name in the host's logs and debuggers, and keeps its interpreter state from
    // one callback to the next. It gives up the GIL as it begins.
    Join start_thread(std::function<void()> body) override {
        const nb::object target = make_function(import_module(module_name), "", "serve_output()",
                                                Native(std::move(body), Gil::released), "The arbiter's thread.");
        // A daemon thread does not hold up the interpreter's exit. The SharedObject lets the
        // returned function carry the thread to callers without the GIL.
        const SharedObject thread(call_method(import_module("threading"), "Thread", keyword("target", target),
                                              keyword("name", "KivrelOutputArbiter"), keyword("daemon", true)));
        call_method(thread.get(), "start");
        return [thread](Seconds limit) {
            const WithGil gil;
            const nb::object caller = call_method(import_module("threading"), "current_thread");
            // Python raises an error when a thread joins itself, which would happen if a callback
            // stopped the arbiter.
            if (!caller.is(thread.get())) call_method(thread.get(), "join", limit);
        };
    }

    void deliver(ArbiterReport report) override {
        // Settled at construction: with no callback given then, reports are dropped before the GIL
        // is taken, even if one is set on the instance later.
        if (!has_callbacks_) return;
        const WithGil gil;
        const EventContext context = std::move(report.context);  // Dropped while the GIL is still ours.
        // Calling a weak reference gives None once its object is gone.
        const SharedObject instance(call(instance_.get()));      // May turn out to be the last reference.
        if (instance.get().is_none()) return;

        const auto callback = [&](const char* name) -> nb::object { return instance.get().attr(interned(name)); };
        // The callbacks run in the order status, pipe state, event. An exception from one leaves
        // the later ones uncalled for this report.
        if (const nb::object status = callback("_status_callback"); report.entered_mode && !status.is_none()) {
            call(status, status_text(*report.entered_mode));
        }
        if (const nb::object pipe = callback("_pipe_state_callback"); report.pipe_state && !pipe.is_none()) {
            call(pipe, report.pipe_state->connected, report.pipe_state->last_error);
        }
        if (const nb::object event = callback("_event_callback"); report.event && !event.is_none()) {
            // A report without context gets an empty dict, so the callback can count on a mapping.
            const nb::object metadata =
                context ? nb::borrow(static_cast<SharedObject*>(context.get())->get()) : nb::dict();
            call(event, *report.event->event, metadata, Self<HostedArbiter>(instance.get())->record_of(report.event));
        }
    }

    void report_error(std::exception_ptr error) override {
        const WithGil gil;
        Failures of_the_log;  // There is nowhere left to report these.
        // The exception is moved out of the parameter so that this reference to it, and any Python
        // objects it holds, goes while the GIL is held.
        of_the_log.attempt([&] { log(std::exchange(error, nullptr)); });
    }

private:
    /// Bad settings fail every window in the same way, 25 times a second; that is said once.
    void log(const std::exception_ptr& error) {
        const std::string text = error_text(error);
        // Only repeats in a row are dropped: errors A, A, B, A are logged as A, B, A.
        if (std::exchange(last_logged_, text) == text) return;
        const nb::object logger = call_method(import_module("logging"), "getLogger", module_name);
        call_method(logger, "error", "An output event failed; the output was stopped.",
                    keyword("exc_info", python_exception(error)));
    }

    const SharedObject instance_;  ///< A weak reference.
    const bool has_callbacks_;
    std::optional<std::string> last_logged_;  ///< Guarded by the GIL.
};

std::shared_ptr<ArbiterHost> attach_host(nb::handle instance, const ArbiterCallbacks& callbacks) {
    // Stored on the instance before the host exists, since deliver reads them from there.
    instance.attr("_event_callback") = callbacks.event;
    instance.attr("_pipe_state_callback") = callbacks.pipe_state;
    instance.attr("_status_callback") = callbacks.status;
    const bool silent = callbacks.event.is_none() && callbacks.pipe_state.is_none() && callbacks.status.is_none();
    return std::make_shared<PythonHost>(instance, !silent);
}

}  // namespace

HostedArbiter::HostedArbiter(nb::handle instance, ArbiterSettings settings, ArbiterOptions options,
                             ArbiterCallbacks callbacks)
    : wants_events_(!callbacks.event.is_none()),
      arbiter_(
          std::make_shared<OutputArbiter>(std::move(settings), std::move(options), attach_host(instance, callbacks))) {}

bool HostedArbiter::submit_fast_mapping_window(nb::handle update, nb::handle metadata) {
    // Comes before the running check, so wrong metadata raises even while the arbiter is stopped.
    if (!metadata.is_none() && !PyDict_Check(metadata.ptr())) refuse_type(metadata, "dict or None");
    if (!arbiter_->running()) return false;
    HostWindow read = read_fast_window(update, metadata);
    // Without an event callback nobody would read the metadata, so no reference to it is kept.
    if (wants_events_) read.window.context = std::make_shared<SharedObject>(read.metadata);
    return arbiter_->submit(std::move(read.window));
}

nb::object HostedArbiter::record_of(const SnapshotPtr& snapshot) {
    // Compares pointers, not contents, so repeated requests for one snapshot return the same
    // Python object.
    if (snapshot != converted_) {
        record_ = to_python(*snapshot);  // First, since converting may let another thread in here.
        // Set only after the record, so a thread let in during the conversion still finds the old
        // snapshot with its old record. A failed conversion leaves that pair intact too.
        converted_ = snapshot;
    }
    return record_;
}

}  // namespace kivrel::python
