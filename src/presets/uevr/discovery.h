// Finding the UEVR presets that are already on this machine: each Steam account's current binding, paired with the
// profile that its game last gave SteamVR.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

/// What SteamVR's client logs say of a game's UEVR profile.
struct LoggedManifest {
    /// Nothing when no log names one.
    std::optional<Path> manifest;
    /// For the user, when the logs name only a manifest that is gone; `manifest` is then the first of those.
    std::string warning;
};

/// The "actions.json" directly in a profile folder under the resolved `uevr_root` that the newest log naming an
/// existing one set last while `app_key` was connected. A cancel, asked before each log, ends it with nothing.
LoggedManifest find_uevr_action_manifest(const Path& logs_root, std::string_view app_key, const Path& uevr_root,
                                         const std::function<bool()>& cancel_check);

UevrDiscovery discover_cached_uevr_presets(const Path& steamvr_root, const UevrDiscoveryOptions& options = {});

}  // namespace kivrel
