// Where the models of an ensemble live and run.
#pragma once

#include "python/inference/ensemble_member.h"
#include "python/inference/feature_hub.h"

namespace kivrel::python {

/// Nothing for a model that did not run.
using ModelResults = PerModel<std::optional<ModelResult>>;

/// Call `load`, then `connect`, then `predict` and `reset` at will. `close` may come at any time, and more than once.
class ModelRunner {
public:
    virtual ~ModelRunner() = default;

    /// Returns the three models' information.
    virtual std::vector<nb::object> load(nb::handle settings, nb::handle checkpoints) = 0;

    virtual void connect(const FeatureHub& /*features*/) {}

    /// Runs exactly the `due` models, and counts each in `requests`.
    virtual ModelResults predict(const FeatureHub& features, ModelTick tick, const ModelIndices& due,
                                 PerModel<std::int64_t>& requests) = 0;

    virtual void reset() = 0;
    virtual void close() {}
};

/// One model after the other, on the caller's thread.
class InProcessModels final : public ModelRunner {
public:
    std::vector<nb::object> load(nb::handle settings, nb::handle checkpoints) override;
    ModelResults predict(const FeatureHub& features, ModelTick tick, const ModelIndices& due,
                         PerModel<std::int64_t>& requests) override;
    void reset() override { reset_members(members_); }

private:
    std::vector<EnsembleMember> members_;
};

}  // namespace kivrel::python
