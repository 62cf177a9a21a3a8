// Three motion models on one stream of points, and their vote.
#pragma once

#include <memory>

#include "python/inference/model_runner.h"
#include "realtime/inference/fusion.h"
#include "realtime/inference/schedule.h"

namespace kivrel::python {

enum class ExecutionMode { single_worker, multi_worker };

constexpr auto names(ExecutionMode) { return std::to_array<std::string_view>({"single_worker", "multi_worker"}); }

/// The arguments of an ensemble, checked before any model is loaded.
struct VotingOptions {
    static VotingOptions read(nb::handle settings, nb::handle checkpoints);

    /// A list of three texts.
    nb::object checkpoints;
    VotingMethod method;
    ExecutionMode execution_mode;
    VotingWeights weights;
};

/// For one thread at a time, with the GIL. After `close`, feeding and resetting throw Error.
class VotingPredictor {
public:
    /// Loads the models and checks them against one another. A failure leaves no process and no shared block.
    VotingPredictor(nb::handle settings, VotingOptions options);

    const VotingOptions& options() const { return options_; }
    const Schedule& schedule() const { return *schedule_; }
    ModelTick total_points() const { return tick_; }

    /// A copy of each model's information.
    nb::list model_meta() const;

    /// A new map of what was loaded and how it runs.
    nb::dict get_meta() const;

    /// Gives a fused prediction when the primary model has just run and the others have run before. A due tick
    /// without `allow_prediction` is not made up for.
    std::optional<nb::dict> add_point(nb::handle point, bool allow_prediction);

    /// The models due at the tick of the latest point.
    ModelIndices due_now() const { return schedule_->due_at(tick_); }

    /// Writes the point's feature rows at the tick of the latest point, which `add_point` has already counted.
    void write_features(nb::handle point);

    /// Runs the `due` models where `where` says they live, as `add_point` does, and counts their requests, but keeps
    /// nothing of what they predict. In this process there are models only in "single_worker" mode.
    ModelResults predict_due(const ModelIndices& due, ExecutionMode where);

    void reset();
    void close();

private:
    struct Prediction {
        nb::dict map;
        Milliseconds elapsed;
        ModelTick tick;
    };

    void load(nb::handle settings);
    void require_open() const;
    void remember(const ModelResults& results);
    std::optional<nb::dict> vote() const;
    void describe_execution(nb::handle map) const;
    nb::dict describe_model(std::size_t model, const Prediction& latest) const;

    VotingOptions options_;
    std::unique_ptr<ModelRunner> runner_;
    std::vector<nb::object> information_;
    std::optional<Schedule> schedule_;
    std::optional<FeatureHub> features_;
    bool closed_ = false;

    ModelTick tick_ = 0;
    PerModel<std::optional<Prediction>> latest_;
    PerModel<std::int64_t> requests_{};
};

}  // namespace kivrel::python
