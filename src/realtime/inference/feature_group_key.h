// What decides whether two models can share their input features.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kivrel {

struct FeatureGroupKey {
    std::string mode;
    bool legacy_acc_units = false;
    std::int64_t channels = 0;
    std::string feature_names_fingerprint;
    std::string feature_version;
    std::string euler_policy_version;
    std::string horizontal_leveling_version;

    /// The group's name. Models with the same one share a ring.
    std::string identifier() const;
};

/// Sixteen hexadecimal digits that depend on the names and on their order.
std::string feature_names_fingerprint(std::span<const std::string> names);

}  // namespace kivrel
