// app.uevr_profiles: the rules for UEVR's per-game profiles, and finding those on this machine.
#include <set>

#include "platform/files.h"
#include "presets/steam/accounts.h"
#include "presets/steam/steam_files.h"
#include "presets/uevr/action_manifest.h"
#include "presets/uevr/discovery.h"
#include "presets/uevr/game_process.h"
#include "presets/uevr/profile_text.h"
#include "presets/uevr/synthesis.h"
#include "python/json.h"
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

/// The names that this module takes from the preset formats when it is loaded.
void publish_format_names(Module& module) {
    const nb::object formats = import_module("app.preset_rules");
    for (const char* name :
         {"CONTROLLER_TYPE", "ControllerPresetSchemaError", "ValidatedBinding", "validate_binding_file"}) {
        module.constant(name, formats.attr(name));
    }
}

/// The patterns in Python's own form, for callers that match texts as the rules do. The rules themselves scan in
/// linear time and never backtrack over a whole file.
void publish_patterns(Module& module) {
    const nb::object re = import_module("re");
    const auto compile = [&](const char* pattern, bool ignore_case) {
        return ignore_case ? call(re.attr("compile"), pattern, re.attr("IGNORECASE"))
                           : call(re.attr("compile"), pattern);
    };
    module.constant("_PROFILE_NAME_RE", compile("[A-Za-z0-9][A-Za-z0-9._ -]{0,127}", false));
    module.constant("_APP_KEY_LINE_RE", compile("App key after connect message:(?P<app_key>[A-Za-z0-9._-]+)", true));
    module.constant("_ACTION_MANIFEST_LINE_RE",
                    compile("SetActionManifest: Action Manifest Path set to '(?P<path>[^']+)'", true));
    module.constant("_WINDOWS_RESERVED_NAMES", to_frozenset(windows_reserved_names));
}

void publish_profile_rules(Module& module) {
    module.function("_is_windows_reserved_name(value)", is_windows_reserved_name,
                    "Whether Windows takes the name for a device, whatever extensions follow.");
    module.function(
        "_decode_uevr_text(raw, path)",
        [](const Bytes& raw, const Path& path) { return std::string(decode_uevr_text(raw, path)); },
        "The text of a profile file without its byte-order mark; it must be UTF-8 without NUL. The path is for "
        "the message.");
    module.function(
        "_validate_openvr_config(path)",
        [](const Path& path) {
            const std::string raw = platform::read_file(path);
            validate_openvr_config(decode_uevr_text(raw, path));
        },
        "Raises UevrPresetError unless the config.txt selects the OpenVR runtime.", Gil::released);
    module.function(
        "_validate_action_manifest(path)",
        [](const Path& path) {
            const DefaultBindings bindings = without_gil([&] { return read_action_manifest(path); });
            nb::dict controllers;
            for (const DefaultBinding& binding : bindings) put(controllers, {{binding.name, binding.controller}});
            return controllers;
        },
        "Each binding file that the actions.json names, with its controller type, in the order of first mention.");
    module.function(
        "_validate_openvr_binding(path, *, expected_controller_type)",
        [](const Path& path, std::string_view expected) { read_openvr_binding(path, expected); },
        "Raises UevrPresetError unless the file is a binding for exactly that controller type.", Gil::released);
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

std::function<bool()> cancel_check_of(Callback cancel_check) {
    if (!cancel_check) return {};
    return [check = *cancel_check] {
        const WithGil gil;
        return as_bool(call(check));
    };
}

void publish_accounts(Module& module) {
    module.function(
        "_steam_login_candidates(loginusers_path)",
        [](const Path& path) {
            const std::vector<LoginCandidate> logins =
                without_gil([&] { return steam_login_candidates(read_steam_text(path)); });
            nb::list candidates;
            for (const LoginCandidate& login : logins) {
                const nb::object timestamp = checked(PyLong_FromUnsignedLongLong(login.timestamp));
                candidates.append(to_python(std::tuple{login.account_id, login.auto_login, timestamp}));
            }
            return candidates;
        },
        "(account id, AutoLogin, Timestamp) of each account in loginusers.vdf, in the order in which they count.");
    module.function(
        "_active_steam_account_id(loginusers_path)",
        [](const Path& path) -> std::optional<std::string> {
            std::vector<LoginCandidate> logins = steam_login_candidates(read_steam_text(path));
            if (logins.empty()) return std::nullopt;
            return std::move(logins.front().account_id);
        },
        "The account that comes first in loginusers.vdf, or None.", Gil::released);
    module.function(
        "_ordered_steam_account_ids(steam_root)",
        [](const Path& steam_root) {
            return to_tuple(without_gil([&] { return ordered_steam_account_ids(steam_root); }));
        },
        "The accounts to look in, the logged-in ones first, then those with a SteamVR binding, newest first.");
    module.function(
        "_find_uevr_action_manifest(logs_root, app_key, uevr_root, *, cancel_check)",
        [](const Path& logs_root, std::string_view app_key, const Path& uevr_root, Callback cancel_check) {
            const std::function<bool()> cancelled = cancel_check_of(cancel_check);
            auto [manifest, warning] =
                without_gil([&] { return find_uevr_action_manifest(logs_root, app_key, uevr_root, cancelled); });
            return std::tuple{std::move(manifest), std::move(warning)};
        },
        "(manifest or None, warning): the UEVR actions.json that SteamVR's logs last name for the game.");
}

void publish_synthesis(Module& module) {
    module.function("_synthesize_kivrels_uevr_payload(action_manifest, binding, staging_root)",
                    synthesize_kivrels_uevr_payload,
                    "A copy of the profile under staging_root, completed with the binding as our controller's; the "
                    "original is only read. The owner of staging_root removes the copy.",
                    Gil::released);
    module.function(
        "_collect_binding_outputs(value, outputs)",
        [](const Json& value, nb::handle outputs) {
            std::set<std::string> found;
            collect_binding_outputs(value, found);
            for (const std::string& output : found) call_method(outputs, "add", output);
        },
        "Adds to the set every non-empty text \"output\" of an object anywhere in the JSON value.");
}

UevrDiscovery discover(const Path& steamvr_root, std::optional<Path> uevr_root, Callback cancel_check,
                       std::optional<Path> staging_root, Callback staging_root_factory, Callback issue_sink) {
    UevrDiscoveryOptions options;
    options.uevr_root = std::move(uevr_root);
    options.staging_root = [&] {
        if (staging_root || !staging_root_factory) return staging_root;
        const WithGil gil;
        return from_python<std::optional<Path>>(call(*staging_root_factory));
    };
    options.cancel_check = cancel_check_of(cancel_check);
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
    publish_format_names(module);
    publish_patterns(module);
    publish_profiles(module);
    publish_profile_rules(module);
    publish_accounts(module);
    publish_synthesis(module);
    publish_discovery(module);
}

}  // namespace kivrel::python
