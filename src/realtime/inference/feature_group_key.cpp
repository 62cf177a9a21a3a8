/*
 * Condenses the settings that shape a model's input into one name, in which the feature names
 * appear only as a short digest.
 */
#include "realtime/inference/feature_group_key.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/crypto.h"

namespace kivrel {

std::string FeatureGroupKey::identifier() const {
    return fmt::format("{}|{}|c{}|{}|{}|{}|{}", mode, legacy_acc_units ? "mps2" : "g", channels,
                       feature_names_fingerprint, feature_version, euler_policy_version, horizontal_leveling_version);
}

std::string feature_names_fingerprint(std::span<const std::string> names) {
    // The digest covers the names joined in order, so swapping two changes it; its first 8 bytes
    // at two digits each give the sixteen.
    const platform::Sha256 digest = platform::sha256(fmt::to_string(fmt::join(names, " ")));
    return fmt::format("{:02x}", fmt::join(std::span(digest).first<8>(), ""));
}

}  // namespace kivrel
