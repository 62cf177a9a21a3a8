// app.uevr_profiles: the rules for UEVR's per-game profiles, and finding those on this machine.
#include "presets/steam/accounts.h"
#include "presets/uevr/discovery.h"
#include "presets/uevr/game_process.h"
#include "python/module.h"
#include "python/presets/format_records.h"
#include "python/presets/uevr_records.h"

namespace kivrel::python {

template <>
struct Record<DiscoveredUevrPreset> {
    static constexpr auto module = "app.uevr_profiles";
    static constexpr auto name = "DiscoveredUevrPreset";
    static constexpr std::tuple fields{
        Field{"binding", &DiscoveredUevrPreset::binding},
        Field{"binding_path", &DiscoveredUevrPreset::binding_path},
        Field{"payload", &DiscoveredUevrPreset::payload},
    };
};

template <>
struct Record<UevrPresetDiscoveryIssue> {
    static constexpr auto module = "app.uevr_profiles";
    static constexpr auto name = "UevrPresetDiscoveryIssue";
    static constexpr std::tuple fields{
        Field{"binding", &UevrPresetDiscoveryIssue::binding},
        Field{"binding_path", &UevrPresetDiscoveryIssue::binding_path},
        Field{"action_manifest", &UevrPresetDiscoveryIssue::action_manifest},
        Field{"error", &UevrPresetDiscoveryIssue::error},
    };
};

namespace {

void publish_constants(Module& module) {
    module.constant("UEVR_PRESET_TYPE", uevr_preset_type);
    module.constant("STEAMVR_PRESET_TYPE", steamvr_preset_type);
    module.constant("UEVR_REQUIRED_FILES", uevr_required_files);
    module.constant("UEVR_OPTIONAL_FILES", uevr_optional_files);
    module.constant("UEVR_MAX_FILES", uevr_max_files);
    module.constant("UEVR_MAX_FILE_BYTES", uevr_max_file_bytes);
    module.constant("UEVR_MAX_TOTAL_BYTES", uevr_max_total_bytes);
    module.constant("STEAM_ID64_ACCOUNT_BASE", steam_id64_account_base);
    module.constant("STEAMVR_APP_ID", steamvr_app_id);
}

nb::dict by_name(const UevrPresetPayload& payload) {
    nb::dict paths;
    for (const UevrPresetFile& file : payload.files) put(paths, {{file.name, file.path}});
    return paths;
}

void publish_profiles(Module& module) {
    module.error("UevrPresetError", PyExc_ValueError, "A UEVR profile breaks a rule. The message is for the user.");
    module.record<UevrPresetFile>("A file's name in a profile, and where its bytes lie.");
    module.record<UevrPresetPayload>("A game's UEVR profile.")
        .method("by_name(self)", by_name, "A new map from each file's name to its path.");

    module.function("validate_uevr_profile_name(value)", validate_uevr_profile_name,
                    "The trimmed name of a profile folder, or UevrPresetError.");
    module.function("validate_uevr_file_name(value)", validate_uevr_file_name,
                    "The trimmed name of a file in a profile, or UevrPresetError.");
    module.function("default_uevr_root()", default_uevr_root, "The folder of the current user's UEVR profiles.");
    module.function(
        "validate_uevr_payload(payload)",
        [](nb::handle given) {
            const UevrPresetPayload payload = payload_to_validate(given);
            return without_gil([&] { return validate_uevr_payload(payload); });
        },
        "Reads and checks every file. Returns the payload trimmed and sorted, or raises UevrPresetError.");
    module.function("load_uevr_profile(profile_dir)", load_uevr_profile,
                    "The validated payload of a profile folder, or UevrPresetError.", Gil::released);
    module.function(
        "uevr_game_process_state(profile_name)",
        [](std::string_view profile_name) {
            const auto [running, error] = uevr_game_process_state(profile_name);
            return std::tuple{running, error};
        },
        "(running, error). Unless the error is empty, it is not known whether the game runs.", Gil::released);
}

/// None, or a callable of the host's. It outlives the discovery, as an argument does.
using Callback = std::optional<nb::handle>;

UevrDiscovery discover(const Path& steamvr_root, std::optional<Path> uevr_root, Callback cancel_check,
                       std::optional<Path> staging_root, Callback staging_root_factory, Callback issue_sink) {
    UevrDiscoveryOptions options;
    options.uevr_root = std::move(uevr_root);
    options.staging_root = [&] {
        if (staging_root || !staging_root_factory) return staging_root;
        const WithGil gil;
        return from_python<std::optional<Path>>(call(*staging_root_factory));
    };
    if (cancel_check) {
        options.cancel_check = [&] {
            const WithGil gil;
            return as_bool(call(*cancel_check));
        };
    }
    if (issue_sink) {
        options.issue_sink = [&](const UevrPresetDiscoveryIssue& issue) {
            const WithGil gil;
            call(*issue_sink, issue);
        };
    }
    return without_gil([&] { return discover_cached_uevr_presets(steamvr_root, options); });
}

void publish_discovery(Module& module) {
    module.record<DiscoveredUevrPreset>("A Steam account's current binding, with its game's UEVR profile.");
    module.record<UevrPresetDiscoveryIssue>("A game whose UEVR profile cannot be used, and why.");
    module.function(
        "discover_cached_uevr_presets(steamvr_root, *, uevr_root=None, cancel_check=None, staging_root=None, "
        "staging_root_factory=None, issue_sink=None)",
        [](const Path& steamvr_root, const std::optional<Path>& uevr_root, Callback cancel_check,
           const std::optional<Path>& staging_root, Callback staging_root_factory, Callback issue_sink) {
            auto [presets, warnings] =
                discover(steamvr_root, uevr_root, cancel_check, staging_root, staging_root_factory, issue_sink);
            return std::tuple{std::move(presets), std::move(warnings)};
        },
        "(presets, warnings) from all Steam accounts. A profile that does not load is completed in the staging "
        "folder, if there is one; the caller removes that folder.");
    module.function(
        "discover_current_uevr_preset(steamvr_root, *, uevr_root=None, cancel_check=None)",
        [](const Path& steamvr_root, const std::optional<Path>& uevr_root, Callback cancel_check) {
            const auto [presets, warnings] = discover(steamvr_root, uevr_root, cancel_check, {}, {}, {});
            return std::tuple{presets.empty() ? std::nullopt : std::optional(presets.front()), warnings};
        },
        "(the first preset or None, warnings). Completes no profile.");
}

}  // namespace

NB_MODULE(uevr_profiles, handle) {
    Module module(handle, "Validates, loads and discovers the per-game profiles of UEVR.", {"app.preset_rules"});
    publish_constants(module);
    publish_profiles(module);
    publish_discovery(module);
}

}  // namespace kivrel::python
