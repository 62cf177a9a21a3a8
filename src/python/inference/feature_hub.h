// Turns each point into one feature row for each group of models that agree on their features.
#pragma once

#include "python/inference/feature_ring.h"
#include "realtime/inference/feature_group_key.h"

namespace kivrel::python {

struct FeatureGroup {
    FeatureGroupKey key;
    FeatureRing ring;
    /// A row describes the step from one point to the next, so the first point gives none.
    std::optional<nb::object> previous_point = {};
    /// The points whose acceleration had to be converted to another unit.
    std::int64_t conversion_count = 0;
};

/// Of one model's information. Only "mode" is required: a model without the others has no conversion, no feature
/// names, one channel for each name and empty versions.
FeatureGroupKey feature_group_key(nb::handle model);

class FeatureHub {
public:
    /// Groups the models by their `information`, to which it adds "feature_cache_group". Every ring holds one
    /// window of the longest model. `realtime_features` is the runtime's module of that name.
    FeatureHub(std::span<const nb::object> information, nb::object realtime_features, bool shared);

    /// In the order in which the models first name them.
    std::span<const FeatureGroup> groups() const { return groups_; }
    const FeatureGroup& group_of(std::size_t model) const { return groups_[group_indices_[model]]; }

    void add_point(ModelTick tick, nb::handle point);
    void reset();
    void close();

private:
    nb::object realtime_features_;
    std::vector<FeatureGroup> groups_;
    std::vector<std::size_t> group_indices_;
};

}  // namespace kivrel::python
