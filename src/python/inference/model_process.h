// The ensemble's side of its model process.
#pragma once

#include "python/inference/model_pipe.h"
#include "python/inference/model_runner.h"

namespace kivrel::python {

/// Runs the due models side by side in one child process, which reads their windows from shared rings. Every wait
/// has a limit. A process that has failed is not started again.
class ModelProcess final : public ModelRunner {
public:
    std::vector<nb::object> load(nb::handle settings, nb::handle checkpoints) override;
    void connect(const FeatureHub& features) override;
    ModelResults predict(const FeatureHub& features, ModelTick tick, const ModelIndices& due,
                         PerModel<std::int64_t>& requests) override;
    void reset() override;
    void close() override;

private:
    struct Child {
        bool is_alive() const { return as_bool(call_method(process, "is_alive")); }

        nb::object process;
        ModelPipe pipe;
    };

    static Child start(nb::handle settings, nb::handle checkpoints);

    /// A copy, which stays whole if another thread closes the ensemble during a wait.
    Child child() const;

    std::optional<Child> child_;
};

}  // namespace kivrel::python
