// Finding the UEVR presets that are already on this machine: each Steam account's current binding, paired with the
// profile that its game last gave SteamVR.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "presets/formats/binding.h"
#include "presets/uevr/payload.h"

namespace kivrel {

struct DiscoveredUevrPreset {
    ValidatedBinding binding;
    Path binding_path;
    /// The game's own profile, or a completed copy in the staging folder.
    UevrPresetPayload payload;
};

/// A game whose profile cannot be used.
struct UevrPresetDiscoveryIssue {
    ValidatedBinding binding;
    Path binding_path;
    /// As the logs name it; it may be gone.
    Path action_manifest;
    std::string error;
};

/// Each may be left empty. What a callback throws ends the discovery.
struct UevrDiscoveryOptions {
    /// By default `default_uevr_root()`.
    std::optional<Path> uevr_root;
    /// A cancel is no error: what was found by then is returned.
    std::function<bool()> cancel_check;
    /// Asked once for each profile that has to be completed. Without a folder none is.
    std::function<std::optional<Path>()> staging_root;
    std::function<void(const UevrPresetDiscoveryIssue&)> issue_sink;
};

struct UevrDiscovery {
    /// One for each game, from the first account that yields one; the active account comes first.
    std::vector<DiscoveredUevrPreset> presets;
    /// For the user. Missing or invalid files of Steam and UEVR end up here, never in an exception.
    std::vector<std::string> warnings;
};

UevrDiscovery discover_cached_uevr_presets(const Path& steamvr_root, const UevrDiscoveryOptions& options = {});

}  // namespace kivrel
