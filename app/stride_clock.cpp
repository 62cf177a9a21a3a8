// app.stride_clock: the dual-sensor timing engine.
#include <fmt/format.h>

#include "platform/clock.h"
#include "python/module.h"
#include "python/realtime/host_sample.h"
#include "python/realtime/timing_records.h"
#include "realtime/timing/pchip.h"
#include "realtime/timing/resampler.h"

namespace kivrel::python {
namespace {

using OptionalTime = std::optional<Instant>;

// Python gets its constants from the values the engine is compiled with, so neither side carries a
// copy that could drift.
void publish_constants(Module& module) {
    module.constant("TIMING_CONTRACT_VERSION", timing_contract_version);
    module.constant("LOGICAL_INTERVAL_NS", logical_interval);
    // Converted to Seconds to suit its name; the neighbouring intervals go out under names in _NS.
    module.constant("RATE_DIAGNOSTIC_WINDOW_SECONDS", Seconds{rate_diagnostic_window});
    module.constant("BURST_IDLE_BOUNDARY_NS", burst_idle_boundary);
    module.constant("RESAMPLED_BATCH_POINTS", resampled_batch_points);
    module.constant("MODEL_BATCH_CAPACITY", model_batch_capacity);
    module.constant("RESAMPLED_QUEUE_CAPACITY", resampled_queue_capacity);
    module.constant("MODEL_STARTUP_WATERMARK_POINTS", model_startup_watermark_points);
    module.constant("MODEL_RESUME_WATERMARK_POINTS", model_resume_watermark_points);
    module.constant("PAIR_CENTER_TOLERANCE_NS", pair_center_tolerance);
    module.constant("RAW_PENDING_CAPACITY", raw_pending_capacity);
    module.constant("COMPLETED_BATCH_CAPACITY", completed_batch_capacity);
    module.constant("BURST_AUTO_LINEAR_200HZ", burst_auto_linear_200hz);
    module.constant("PHYSICAL_MODE_100HZ", PhysicalMode::hz100);
    module.constant("PHYSICAL_MODE_200HZ", PhysicalMode::hz200);

    // Two opposite lookups built in one loop. The const fixes only the handle, not the dict behind
    // it, so entries can still be added.
    const nb::dict size_by_mode;
    const nb::dict mode_by_size;
    for (const PhysicalMode mode : {PhysicalMode::hz100, PhysicalMode::hz200}) {
        put(size_by_mode, {{name_of(mode), batch_size(mode)}});
        // The batch size is the key here, so the modes must have different sizes: with equal ones
        // the later mode would replace the earlier.
        mode_by_size[to_python(batch_size(mode))] = to_python(mode);
    }
    module.constant("_BATCH_SIZE_BY_MODE", size_by_mode);
    module.constant("_MODE_BY_BATCH_SIZE", mode_by_size);
    std::vector<std::size_t> angle_channels;
    // Asks the same predicate about every channel of a Point, so the set follows a change in the
    // channel layout without an edit here.
    for (std::size_t channel = 0; channel < std::tuple_size_v<Point>; ++channel) {
        if (is_angle_channel(channel)) angle_channels.push_back(channel);
    }
    // A frozenset, so that Python code cannot alter the shared constant.
    module.constant("_ANGLE_CHANNELS", call(nb::handle(&PyFrozenSet_Type), to_list(angle_channels)));
}

/// Exactly four numbers, as the curve through the positions 0 to 3 takes them.
std::array<double, 4> four_values(nb::handle values) {
    // Converted to a vector of any length first, so that a wrong count gets the message below
    // instead of a general conversion error.
    const auto items = from_python<std::vector<double>>(values);
    // Three values give "4 values are needed, not 3". The check also keeps the four reads below
    // within the vector.
    if (items.size() != 4) raise(PyExc_ValueError, fmt::format("4 values are needed, not {}", items.size()));
    return {items[0], items[1], items[2], items[3]};
}

void publish_resampling(Module& module) {
    // The range is half open: 180 comes back as -180, and 190 as -170.
    module.function("_wrap_degrees(value)", wrap_degrees, "The angle in [-180, 180).");
    module.function(
        "_pchip_slopes(values)", [](nb::handle values) { return pchip_slopes(four_values(values)); },
        "The slopes of the monotone cubic through four values at the positions 0, 1, 2 and 3.");
    // Outside the four points the curve is not extended: position 3.7 gives the value at 3, and -1
    // the value at 0.
    module.function(
        "_pchip_scalar(values, source_position)",
        [](nb::handle values, double position) { return PchipScalar(four_values(values)).at(position); },
        "The monotone cubic through four values, at a position clamped to [0, 3].");
    module.function(
        "_pchip_vector(points, source_position)",
        [](nb::handle points, double position) {
            // Each point is turned into a vector of doubles before the interpolation. Halfway
            // between 179 and -179 degrees, an angle channel lies near 180 and not near 0, which a
            // plain average would give.
            return pchip_vector(each(points, from_python<std::vector<double>>), position);
        },
        "Each of 18 channels through four points at a position; the angles take the short way across 180.");
}

void publish_records(Module& module) {
    module.record<RateSnapshot>("One reading of a sensor's rate detector.");
    module.record<LogicalPoint>("One model input on the 5 ms grid: the left sensor's nine values, then the right's.");
    module.record<TimingStatus>("Whether the stream is ready or has failed, with the rates and a text for the user.");
    module.record<ResampledPoint>("One point of a paired batch, measured or interpolated.");
    // Declared by its field names alone, unlike the records around it, which are bound to C++
    // types. The list is therefore the only definition of its fields here.
    module.record("PhysicalBatch",
                  {"side", "sequence", "samples", "first_packet_index", "last_packet_index", "start_arrival_ns",
                   "end_arrival_ns", "center_arrival_ns", "start_wall_time", "end_wall_time", "source_sequence_gap"},
                  "One side's raw samples, cut by count, which after a lost sample begins again at the sensor's "
                  "next whole read. The engine never hands one out.");
    module.record<PairedResampledBatch>("A left and a right batch, paired and resampled to eight points.");
    module.record<FastView>("The newest paired batches, oldest first, for the strength path.");
}

/// To the host, no time and a time of zero both mean the present.
Instant or_now(OptionalTime time) { return time.value_or(unstamped) == unstamped ? platform::now() : *time; }

// Every time argument in this group goes through or_now(), so None and 0 both ask for the present.
// A caller cannot ask for the state at time zero.
void publish_rate_detection(Module& module) {
    module.function("classify_physical_rate(rate_hz)", classify_physical_rate,
                    "The physical mode that a rate fits, or None.");
    // The starred arguments arrive together as one sequence, and as_float converts them one by one
    // before the choice is made.
    module.function(
        "nearest_physical_rate_mode(*rates_hz)",
        [](nb::handle rates_hz) { return nearest_physical_rate_mode(each(rates_hz, as_float)); },
        "The physical mode nearer to all the usable rates together.");

    using Detector = const Self<PhysicalRateDetector>&;
    // The readings all come from snapshot(): recent_rate_hz() and mode only pick a field from it,
    // so they agree with a RateSnapshot taken at the same time. The mode property has no time
    // argument and uses the present.
    module.plain_class("PhysicalRateDetector", "Measures a sensor's samples per second over the last four seconds.")
        .method("__init__(self)", emplace_state<PhysicalRateDetector>, "A detector that has seen nothing.")
        .method("reset(self)", &PhysicalRateDetector::reset, "Forgets every arrival.")
        .method(
            "start(self, _started_ns=None)", [](nb::handle, OptionalTime) {}, "Does nothing: detection always runs.")
        .method(
            "observe(self, arrival_monotonic_ns=None)",
            [](Detector self, OptionalTime arrival) { return self->observe(or_now(arrival)); },
            "Records one arrival and returns the RateSnapshot at that time.")
        .method(
            "snapshot(self, now_ns=None)", [](Detector self, OptionalTime now) { return self->snapshot(or_now(now)); },
            "The RateSnapshot at a time.")
        .method(
            "recent_rate_hz(self, now_ns=None)",
            [](Detector self, OptionalTime now) { return self->snapshot(or_now(now)).rate_hz; }, "The rate at a time.")
        .property(
            "mode", [](Detector self) { return self->snapshot(platform::now()).mode; },
            "The physical mode that the present rate fits, or None.")
        .property("ready", &PhysicalRateDetector::ready, "Whether two samples have been seen.");
}

// The engine's calls take microseconds, so they keep the GIL: winning it back can take milliseconds.
struct EngineState : DualSensorTimingEngine {
    // Calls into the engine keep the GIL, so the engine is handed its way of waiting from here; a
    // wait with the GIL held would stop every other Python thread.
    EngineState() : DualSensorTimingEngine(wait_without_gil) {}

    // Lives as long as the engine it serves, and each update taken is passed through this one
    // object. It is used outside the engine's own calls, so take_fast_mapping_update() relies on
    // holding the GIL while it touches it.
    FastViews fast_views;
};

using Engine = const Self<EngineState>&;
using PointsAndStatus = std::tuple<nb::list, TimingStatus>;

// The requested capacity is accepted for the sake of the signature and then ignored.
void construct(nb::handle self, std::int64_t /*queue_capacity*/) {
    // The C++ state has to exist before any other method runs, since they all reach the engine
    // through it.
    emplace_state<EngineState>(self);
    // Shows the capacity in force rather than the one asked for: an engine made with
    // queue_capacity=5 still reports RESAMPLED_QUEUE_CAPACITY.
    self.attr("queue_capacity") = to_python(resampled_queue_capacity);
}

// A stream begins on two clocks at once: `started` belongs to platform::now(), by which the
// samples are timed, and `wall_start` to platform::wall_time(). Passing a value from one clock as
// the other would compile in Python without complaint.
TimingStatus start_stream(Engine self, OptionalTime started, std::optional<Seconds> wall_start, Seconds stale_timeout,
                          bool stop_on_stale) {
    // None becomes zero, and zero becomes the present wall time in the next statement, which is
    // the rule or_now() keeps for the other clock.
    const Seconds wall = wall_start.value_or(Seconds::zero());
    return self->start_stream({or_now(started), wall == Seconds::zero() ? platform::wall_time() : wall},
                              {stale_timeout, stop_on_stale});
}

// The list is always empty, because points are released only by flush_idle(). It is there so that
// both calls return the same pair and can be unpacked alike.
PointsAndStatus add_sample(Engine self, nb::handle side, nb::handle sample) {
    // The caller gives no time of its own here; the engine is passed the present.
    return {nb::list(), self->add_sample(host_sample(side, sample), platform::now())};
}

// The counterpart of add_sample(): samples go in there, and points come out here, one at most per
// call. A caller that stops ticking gets no more points, however many samples it adds.
PointsAndStatus flush_idle(Engine self, OptionalTime now, Nanoseconds idle_boundary) {
    const auto [point, status] = self->flush_idle(or_now(now), idle_boundary);
    nb::list points;
    // Without a point the list stays empty, which is an ordinary result; the status is returned
    // either way.
    if (point) points.append(to_python(*point));
    return {points, status};
}

// Taking an update uses it up: a second call returns None until the engine has a new one. Two
// consumers would therefore each see only some of the updates.
std::optional<FastView> take_fast_mapping_update(Engine self) {
    const auto update = self->take_fast_mapping_update();
    if (!update) return std::nullopt;
    // The update goes through the state's own fast_views and not through a new object for each
    // call.
    return self->fast_views.view(*update);
}

void publish_engine(Module& module) {
    module.plain_class("DualSensorTimingEngine", "Pairs two sensors' samples and releases one point every 5 ms.")
        .method("__init__(self, queue_capacity=RESAMPLED_QUEUE_CAPACITY)", construct,
                "An idle engine. Its capacity is fixed, whatever is asked for.")
        .method(
            "reset(self)", [](Engine self) { self->reset(); }, "Forgets the stream and the sensors.")
        .method(
            "begin_detection(self, started_ns=None)",
            [](Engine self, OptionalTime) { return self->status(platform::now()); },
            "The present TimingStatus; detection always runs.")
        .method(
            "start_stream(self, *, started_ns=None, wall_start=None, stale_timeout_seconds=1.5, stop_on_stale=True)",
            start_stream, "Begins a new stream and returns its TimingStatus.")
        .method(
            "stop_stream(self)", [](Engine self) { self->stop_stream(); }, "Ends the stream; its counts stay.")
        .method("add_sample(self, side, sample)", add_sample, "Takes one sample. Returns an empty list and the status.")
        .method("flush_idle(self, now_ns=None, *, idle_boundary_ns=BURST_IDLE_BOUNDARY_NS)", flush_idle,
                "The 5 ms tick. Returns a list of at most one LogicalPoint, and the status.")
        .method("take_fast_mapping_update(self)", take_fast_mapping_update,
                "The FastMappingUpdate not yet taken, or None.")
        .method(
            "status(self, now_ns=None)", [](Engine self, OptionalTime now) { return self->status(or_now(now)); },
            "The TimingStatus at a time.")
        .method(
            "diagnostics(self)", [](Engine self) { return diagnostics_map(self->diagnostics(platform::now())); },
            "A flat map of figures for troubleshooting.")
        .class_method(
            "_validated_sensor_vector(cls, sample)",
            [](nb::handle, nb::handle sample) {
                // The sample's own as_vector() supplies the values, and each passes through
                // as_float before the count and finiteness are checked. Eight values or a NaN end
                // in ValueError. Being a class method, it needs no engine, and the class it is
                // given is ignored.
                return validated_sensor_vector(each(call_method(sample, "as_vector"), as_float));
            },
            "The sample's nine values, or ValueError unless they are nine finite numbers.");
}

}  // namespace

NB_MODULE(stride_clock, handle) {
    Module module(handle, "Turns the bursts of two body-worn sensors into one steady 200 Hz stream.");
    // Keep the constants ahead of the engine: the signatures in publish_engine() name
    // RESAMPLED_QUEUE_CAPACITY and BURST_IDLE_BOUNDARY_NS as defaults.
    publish_constants(module);
    publish_records(module);
    publish_rate_detection(module);
    publish_resampling(module);
    publish_engine(module);
}

}  // namespace kivrel::python
