// app.feed_modes: the input modes, and the thread that drives the timing engine.
#include "python/exit_watch.h"
#include "python/module.h"
#include "python/qt.h"
#include "python/realtime/host_sample.h"
#include "python/realtime/timing_records.h"
#include "realtime/timing/coordinator.h"
#include "realtime/timing/input_modes.h"

namespace kivrel::python {

// Gives Python the table of input modes and a QThread class whose body is the loop of a C++
// InputCoordinator. Samples enter through submit_sample and wait in a queue; run hands them to the
// coordinator pass by pass and turns each report that is not empty into Qt signals. Stopping has
// two halves: request_stop asks the loop to end, and acknowledge_stop follows only after the wait
// for the thread has succeeded. Both stop and the exit watch keep to that order. The record below
// describes one mode to the host.
template <>
struct Record<InferenceInputMode> {
    static constexpr auto module = "app.feed_modes";
    static constexpr auto name = "InferenceInputMode";
    // The host's name and the C++ member need not agree: default_interval appears in Python as
    // default_interval_ms, so the unit is part of the public name.
    static constexpr std::tuple fields{
        Field{"key", &InferenceInputMode::key},
        Field{"label", &InferenceInputMode::label},
        Field{"default_interval_ms", &InferenceInputMode::default_interval},
        Field{"description", &InferenceInputMode::description},
    };
};

namespace {

/// Only a text can be a key: any other value, None included, falls back as an unknown key does.
InferenceInputMode mode_of(nb::handle mode) {
    Py_ssize_t size = 0;
    // The pointer belongs to the Python string and is valid while that string lives, which covers
    // this call. The size is taken along so that a key with a NUL inside is compared whole and not
    // cut short to a known one.
    const char* text = PyUnicode_Check(mode.ptr()) ? PyUnicode_AsUTF8AndSize(mode.ptr(), &size) : nullptr;
    // A value that is no text and a text that cannot be encoded both arrive here as null. Only the
    // second leaves a Python error set, which would surface in some later, unrelated call if it
    // stayed; clearing when there is none does nothing.
    if (text == nullptr) {
        PyErr_Clear();  // A text that UTF-8 cannot hold is no key either.
        return resolve_input_mode(std::nullopt);
    }
    return resolve_input_mode(std::string_view(text, static_cast<std::size_t>(size)));
}

void publish_input_modes(Module& module) {
    module.record<InferenceInputMode>("A way of feeding points to the model.");
    module.constant("REAL_200HZ_MODE", real_200hz_mode.key);
    // A plain dict for the host to read. The functions below resolve keys through
    // resolve_input_mode and not through this dict, so a change made to it from Python does not
    // alter their answers.
    const nb::dict table;
    for (const InferenceInputMode& mode : feed_modes) put(table, {{mode.key, mode}});
    module.constant("FEED_MODES", table);

    module.function(
        "normalize_inference_input_mode(mode)", [](nb::handle mode) { return mode_of(mode).key; },
        "The key itself if FEED_MODES has it, else REAL_200HZ_MODE.");
    // Like its neighbours it goes through mode_of, so an unknown key yields the label of the
    // fallback mode and no error.
    module.function(
        "inference_input_mode_label(mode)", [](nb::handle mode) { return mode_of(mode).label; },
        "The mode's name for the user.");
    module.function(
        "inference_input_interval_ms(mode)", [](nb::handle mode) { return mode_of(mode).default_interval; },
        "The milliseconds between two points in the mode.");
    module.function("_next_poll_deadline_ns(previous_deadline_ns, completed_at_ns)", &next_poll_deadline,
                    "The coordinator's next deadline: on its 5 ms grid, or 5 ms after a pass that ended past it.");
}

using Coordinator = const Self<InputCoordinator>&;

// QThread.wait counts in milliseconds. This bounds how long stop may hold its caller.
constexpr std::chrono::milliseconds stop_timeout{1500};

// The order matters. The Qt base comes first, as self is no usable QThread before it. The state
// comes before the exit watch, because the watch's callbacks fetch the InputCoordinator from the
// instance they are given.
void construct(nb::handle self, nb::handle parent, std::int64_t queue_capacity) {
    construct_qt_base("QThread", self, parent);
    emplace_state<InputCoordinator>(self, queue_capacity, wait_without_gil);
    watch_until_exit("app.feed_modes", self);
}

/// What a pass may tell the host, looked up as the thread starts.
struct PassSignals {
    // Reads attributes of a Python object and so needs the GIL; run builds it before letting the
    // GIL go.
    explicit PassSignals(nb::handle self)
        : status(self, "timing_status"),
          point(self, "inference_point"),
          fast_window(self, "fast_mapping_window"),
          error(self, "error") {}

    // The caller must hold the GIL. The order of these lines is the order that the class promises
    // to its receivers: a status comes before the point of the same pass.
    void emit_report(const PassReport& report, FastViews& fast_views) const {
        if (report.status) status(*report.status);
        if (report.point) point(*report.point);
        if (report.fast_update) fast_window(fast_views.view(*report.fast_update));
        // A report can carry both a failure and an error, and then the error signal is emitted
        // twice in one pass.
        if (report.failure) error(*report.failure);
        if (report.error) error(error_text(report.error));
    }

    BoundSignal status;
    BoundSignal point;
    BoundSignal fast_window;
    BoundSignal error;
};

// Beside a busy Python thread each taking of the GIL costs a switch interval. So a pass takes it at most once,
// and only if it has samples to read or something to emit.
void run(Coordinator self) {
    FastViews fast_views;
    const PassSignals signals(self);
    // Declared last on purpose. Locals are destroyed in reverse order, so the GIL is back in hand
    // before the signals and the views, which deal with Python objects, are destroyed.
    const WithoutGil released;
    self->run([&](SampleQueue::Samples samples, Instant now) {
        // Declared before the report, so that a GIL taken here is held until the report is gone.
        // With samples it is taken at once and the later check finds it held; without samples but
        // with a point due, it is taken just before emitting; with neither, the pass ends without
        // it.
        std::optional<WithGil> gil;
        if (!samples.empty()) gil.emplace();
        const PassReport report = self->pass(std::move(samples), now);
        if (report.empty()) return;
        if (!gil) gil.emplace();
        signals.emit_report(report, fast_views);
    });
}

void stop(Coordinator self) {
    self->request_stop();
    // wait returns false when the time runs out. The thread may then still be inside its loop, so
    // the stop is not acknowledged.
    if (as_bool(call_method(self, "wait", stop_timeout))) self->acknowledge_stop();
}

// The exit watch's first half: it asks and returns at once, leaving the waiting to
// wait_until_stopped.
void ask_to_stop(nb::handle instance) { Self<InputCoordinator>(instance)->request_stop(); }

// The same rule as in stop, but against a deadline given from outside: false means that the thread
// had not ended by then, and the stop stays unacknowledged.
bool wait_until_stopped(nb::handle instance, Instant deadline) {
    if (!wait_for_thread(instance, deadline)) return false;
    Self<InputCoordinator>(instance)->acknowledge_stop();
    return true;
}

nb::dict diagnostics(Coordinator self) {
    const auto [engine, input_overflow] = self->diagnostics();
    nb::dict map = diagnostics_map(engine);
    // One count under two names: after 3 dropped samples both keys read 3.
    put(map, {{"coordinator_input_overflow", input_overflow}, {"discarded_physical_events", input_overflow}});
    return map;
}

/// Each of the loop's latest passes as (deadline, woke, ended, reanchored), for the bench, which has no other way to
/// know the deadline a point was due at.
std::vector<std::tuple<Instant, Instant, Instant, bool>> passes(Coordinator self) {
    std::vector<std::tuple<Instant, Instant, Instant, bool>> rows;
    for (const PassRecord& pass : self->passes().read())
        rows.emplace_back(pass.deadline, pass.woke, pass.ended, pass.reanchored);
    return rows;
}

void publish_coordinator(Module& module) {
    // PassSignals looks up timing_status, inference_point, fast_mapping_window and error by these
    // names, so a rename has to be made in both places. The method named run overrides
    // QThread.run, which is how start() gets to the C++ loop on the new thread.
    module
        .qt_class("RealtimeInputCoordinator", "QThread",
                  "Pair sensor batches, then publish model points and a coalesced fast view.\n\n"
                  "Signals, all emitted on the coordinator's thread, in this order within a pass:\n"
                  "timing_status(TimingStatus) when readiness, failure or mode has changed;\n"
                  "inference_point(LogicalPoint) for each point that the engine releases;\n"
                  "fast_mapping_window(FastMappingUpdate) at most once a pass;\n"
                  "error(str) with a failed status's message, once until begin_detection or reset_connection, "
                  "and with the text of every pass that raised.\n"
                  "logical_batch(object) is declared and never emitted.",
                  {{"inference_point", {"object"}},
                   {"fast_mapping_window", {"object"}},
                   {"logical_batch", {"object"}},
                   {"timing_status", {"object"}},
                   {"error", {"str"}}})
        .method("__init__(self, parent=None, queue_capacity=512)", construct, "Does not start the thread.")
        .method(
            "submit_sample(self, side, sample)",
            [](Coordinator self, nb::handle side, nb::handle sample) {
                self->submit_sample(host_sample(side, sample));
            },
            "Queues a sample from any thread without waiting. A full queue drops its oldest.")
        .method("reset_connection(self)", &InputCoordinator::reset_connection,
                "Forgets the stream, the sensors and the queued samples.")
        .method("status_snapshot(self)", &InputCoordinator::status_snapshot, "The present TimingStatus.")
        .method("begin_detection(self)", &InputCoordinator::begin_detection,
                "Re-arms the failure report and returns the present TimingStatus.")
        .method(
            "start_stream(self, *, stale_timeout_seconds=1.5, stop_on_stale=True)",
            [](Coordinator self, Seconds timeout, bool stop_on_stale) {
                return self->start_stream({timeout, stop_on_stale});
            },
            "Begins a new stream and returns its TimingStatus.")
        .method("stop_stream(self)", &InputCoordinator::stop_stream, "Ends the stream; the thread runs on.")
        .method("diagnostics(self)", diagnostics, "The engine's diagnostics and the count of dropped samples.")
        .method("stop(self)", stop, "Ends the thread, waiting at most 1500 ms.")
        .method("run(self)", run, "The thread's body.")
        .method(
            "_passes(self)", passes,
            "The loop's latest passes, oldest first, as (deadline, woke, ended, reanchored): when the pass was due, "
            "the clock reading its point carries as model_consume_monotonic_ns, the reading from which it set the "
            "next deadline, and whether that started a new grid. Monotonic nanoseconds.");
}

}  // namespace

NB_MODULE(feed_modes, handle) {
    Module module(handle, "Feeds the sensors' samples to the timing engine and publishes what it makes of them.",
                  {"app.stride_clock"});
    publish_input_modes(module);
    publish_coordinator(module);
    // construct registers each coordinator under "app.feed_modes", the name of this module, and
    // these two callbacks are what the watch gets for them.
    publish_exit_watch(module, {.ask_to_stop = ask_to_stop, .wait_until = wait_until_stopped});
}

}  // namespace kivrel::python
