#include "python/inference/model_runner.h"

namespace kivrel::python {

std::vector<nb::object> InProcessModels::load(nb::handle settings, nb::handle checkpoints) {
    members_ = load_members(settings, checkpoints, TorchThreads::of(settings));
    return information_of(members_);
}

ModelResults InProcessModels::predict(const FeatureHub& features, ModelTick tick, const ModelIndices& due,
                                      PerModel<std::int64_t>& requests) {
    ModelResults results;
    for (const std::size_t model : due) {
        const FeatureGroup& group = features.group_of(model);
        results[model] = members_[model].predict(group.ring, tick, group.conversion_count);
        ++requests[model];
    }
    return results;
}

}  // namespace kivrel::python
