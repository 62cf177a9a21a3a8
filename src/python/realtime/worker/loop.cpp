#include "python/realtime/worker/loop.h"

#include <fmt/format.h>

#include "platform/clock.h"
#include "python/qt.h"
#include "python/realtime/worker/arbiter.h"
#include "python/realtime/worker/entries.h"
#include "python/realtime/worker/reports.h"
#include "python/realtime/worker/session.h"
#include "python/realtime/worker/settings.h"

namespace kivrel::python::worker {
namespace {

constexpr std::chrono::milliseconds idle_wait{50};

/// Whatever fails in `step` is a MappingFailure.
auto mapping_step(auto step) {
    try {
        return step();
    } catch (const std::exception&) {
        std::throw_with_nested(MappingFailure(std::string(public_error::mapping)));
    }
}

/// The command that a prediction stands for, as the model gave it.
struct RawCommand {
    explicit RawCommand(const nb::dict& prediction)
        : label(
              entry_or(prediction, entry_is_true(prediction, "motion_command") ? "motion_label" : "label", nb::none())),
          confidence(entry_or(prediction, "confidence", 0.0)) {
        const nb::object probabilities = entry_or_none(prediction, "probabilities");
        if (PyDict_Check(probabilities.ptr())) confidence = call_method(probabilities, "get", label, confidence);
    }

    nb::object label;
    nb::object confidence;
};

/// One point on its way through the loop.
struct Turn {
    PointPayload point;
    Backlog backlog;
    PredictionPlan plan;
    std::int64_t dropped_total;
};

class Loop {
public:
    Loop(Worker worker, Predictor& predictor)
        : worker_(std::move(worker)), predictor_(predictor), filter_(new_filter()), result_(worker_, "result") {}

    void run() {
        while (worker_->running) {
            if (std::optional<HostIntake::Message> message = worker_->intake.take()) {
                std::visit([this](const auto& content) { handle(content); }, *message);
            } else {
                without_gil([this] { worker_->intake.wait(idle_wait); });
            }
        }
    }

private:
    void handle(HostIntake::Stop) { worker_->running = false; }

    void handle(HostIntake::InputRecovery) {
        start_afresh();
        ++recoveries_;
        emit(worker_, "status", "worker积压队列已丢弃，模型从最新逻辑点重新预热");
    }

    void handle(HostIntake::HomepagePosition message) {
        worker_->tell_arbiter("update_homepage_position", message.position);
    }

    /// The arbiter has had these already, from the host's thread.
    void handle(const HostIntake::LiveMappingSettings& message) {
        if (!is_settings_record(message.settings)) return;
        worker_.attr(interned("settings")) =
            mapping_step([&] { return merge_live_mapping_settings(settings(), message.settings); });
    }

    void handle(const HostIntake::RuntimeSettings& message) {
        if (!is_settings_record(message.settings)) return;
        worker_.attr(interned("settings")) = message.settings;
        mapping_step([&] {
            worker_->tell_arbiter("update_runtime_settings", message.settings);
            update_rules(filter_.rules(), message.settings);
        });
        emit(worker_, "status", "运行参数已应用");
    }

    void handle(const HostIntake::NextPoint& next) {
        follow_stream(next.point.metadata);
        const Turn turn = plan_turn(next);
        requests_.count(turn.plan);
        output_.refresh(worker_.state());  // A result shows the output as it was before this point.
        std::optional<nb::dict> prediction;
        try {
            prediction = predictor_.add_point(turn.point.values, turn.plan.allowed);
        } catch (const std::exception&) {
            if (predictor_.is_ensemble()) throw;  // Its model process does not come back; one model may.
            worker_->tell_arbiter("force_stop");
            emit(worker_, "error", public_error::runtime);
            return;
        }
        publish(turn, decide(turn, prediction));
    }

    nb::object settings() const { return worker_.attr(interned("settings")); }

    TransitionFilter new_filter() const {
        return mapping_step(
            [this] { return make_filter(settings(), !as_bool(worker_.attr(interned("threshold_calibration_mode")))); });
    }

    void start_afresh() {
        predictor_.reset();
        filter_ = new_filter();
        last_prediction_.reset();
    }

    /// A window must not span a break in the stream.
    void follow_stream(const nb::dict& metadata) {
        const std::int64_t epoch = stream_epoch(metadata);
        if (epoch == epoch_ && !entry_is_true(metadata, "stream_discontinuity")) return;
        start_afresh();
        epoch_ = epoch;
        put(metadata, {{"stream_discontinuity", true}});
        emit(worker_, "status", fmt::format("逻辑流进入epoch {}，模型使用新鲜数据重新预热", epoch));
    }

    Turn plan_turn(const HostIntake::NextPoint& next) const {
        const Backlog backlog{.tick = with_headroom(predictor_.total_points()) + 1,
                              .queued = next.queued_behind,
                              .full_fidelity_ticks = mapping_step([this] { return full_fidelity_ticks(settings()); })};
        const PredictionPlan plan =
            plan_prediction(backlog, [this](std::int64_t tick) { return predictor_.due_at(tick); });
        return {next.point, backlog, plan, next.dropped_total};
    }

    /// Acts on the point's prediction, or holds the last one, and returns the result map.
    nb::dict decide(const Turn& turn, const std::optional<nb::dict>& prediction) {
        if (prediction) last_prediction_ = prediction;
        // Until its window is full a predictor has nothing to hold, even if it predicted early.
        if (!prediction && (!last_prediction_ || predictor_.total_points() < predictor_.window_size())) {
            nb::dict result = unpredicted_result(predictor_.total_points(), predictor_.window_size());
            output_.merge_into(result);
            return result;
        }
        nb::dict result = copy_map(*last_prediction_);
        const RawCommand raw(result);
        const Transition transition = filter(raw, prediction ? Freshness::fresh : Freshness::held);
        if (prediction) {
            submit_direction(worker_.state(), {raw.label, transition.filtered, as_float(raw.confidence)},
                             turn.point.metadata);
        }
        put(result, {{"inference_state", prediction ? "running" : "holding"}, {"held_last_prediction", !prediction}});
        output_.merge_into(result);
        report_progress(result, turn);
        merge(result, transition_map(transition));
        put(result, {{"command_start_label_confidence", raw.confidence}, {"time", platform::wall_time()}});
        return result;
    }

    Transition filter(const RawCommand& raw, Freshness freshness) {
        return mapping_step([&] {
            const auto label = from_python<std::optional<std::string_view>>(raw.label);
            return filter_.apply(direction_of_label(label.value_or("")), freshness,
                                 from_python<double>(raw.confidence));
        });
    }

    void report_progress(const nb::dict& result, const Turn& turn) const {
        const nb::dict& metadata = turn.point.metadata;
        put(result, {
                        {"logical_tick", entry_or(metadata, "logical_tick", "")},
                        {"logical_time_ns", entry_or(metadata, "logical_time_ns", "")},
                        {"inference_backlog_ticks", turn.backlog.depth()},
                        {"prediction_requests_completed_total", requests_.completed},
                        {"prediction_requests_skipped_total", requests_.skipped},
                        {"logical_stream_epoch", entry_or(metadata, "logical_stream_epoch", 0)},
                    });
    }

    void report_intake(const nb::dict& record, const Turn& turn) const {
        put(record, {
                        {"input_queue_capacity", point_queue_capacity},
                        {"input_queue_dropped_points_total", turn.dropped_total},
                        {"inference_backlog_ticks", turn.backlog.depth()},
                        {"inference_backlog_full_fidelity_ticks", turn.backlog.full_fidelity_ticks},
                        {"prediction_requested_models", turn.plan.due_models},
                        {"prediction_executed", turn.plan.executes()},
                        {"prediction_requests_completed_total", requests_.completed},
                        {"prediction_requests_skipped_total", requests_.skipped},
                        {"ring_buffer_recovery_count", recoveries_},
                    });
    }

    /// While it catches up the worker spares the host the stale results; debug records are never thinned.
    void publish(const Turn& turn, const nb::dict& result) const {
        const nb::dict& record = turn.point.metadata;
        const bool debugging = entry_is_true(record, "debug_logging");
        if (debugging) {  // Once emitted, the result is the host's.
            report_intake(record, turn);
            complete_point_record(record, turn.point.values, result);
        }
        if (turn.backlog.queued == 0) result_(result);
        if (debugging) emit(worker_, "debug_record", record);
    }

    Worker worker_;
    Predictor& predictor_;
    TransitionFilter filter_;
    BoundSignal result_;
    std::optional<nb::dict> last_prediction_;
    OutputFields output_;
    RequestTotals requests_;
    std::int64_t recoveries_ = 0;
    std::int64_t epoch_ = 0;
};

}  // namespace

void emit_debug_record(const Worker& worker, nb::handle metadata, nb::handle point, nb::handle result) {
    if (!PyDict_Check(metadata.ptr())) refuse_type(metadata, "dict");
    if (!PyList_Check(point.ptr())) refuse_type(point, "list");
    if (!PyDict_Check(result.ptr())) refuse_type(result, "dict");
    if (!entry_is_true(nb::borrow<nb::dict>(metadata), "debug_logging")) return;
    const nb::dict record = copy_map(metadata);
    complete_point_record(record, point, nb::borrow<nb::dict>(result));
    emit(worker, "debug_record", record);
}

void serve(const Worker& worker, Predictor& predictor) { Loop(worker, predictor).run(); }

}  // namespace kivrel::python::worker
