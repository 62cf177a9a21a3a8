/*
 * Reads the input profile of the driver folder in a SteamVR folder and turns each usable entry
 * into a record of app key, binding file and game name. The SteamVR folder is validated first,
 * then the profile and the local Steam names are loaded once, and the loop works entry by entry on
 * those. An unusable entry is skipped, while an exception from reading or validating a file, or
 * from a cancel check, ends the run without a partial list.
 */
#include "presets/driver/discovery.h"

#include <fmt/format.h>

#include <unordered_set>

#include "presets/driver/driver_layout.h"
#include "presets/formats/binding.h"
#include "presets/library/binding_file.h"
#include "presets/library/json_file.h"
#include "presets/steam/installs.h"

namespace kivrel {
namespace {

/// The entries of a current driver's profile, unchecked.
JsonArray default_bindings(const Path& profile_path) {
    Json profile = read_json_object(profile_path, "已安装 Kivrels 输入配置");
    if (profile.get("controller_type") != controller_type) {
        throw ControllerDeploymentError(fmt::format("已安装驱动的 controller_type 不是 {}", controller_type));
    }
    Json* member = profile.find("default_bindings");
    JsonArray* entries = member ? member->if_array() : nullptr;
    if (!entries) throw ControllerDeploymentError("已安装驱动没有有效的 default_bindings");
    // The array is moved out of the local profile, which `entries` points into and which ends with
    // this function.
    return std::move(*entries);
}

/// The binding file that the entry names, when it is a file strictly inside the input folder.
std::optional<Path> bound_file(const Path& input_folder, std::string_view binding_url) {
    // The comparison needs both sides resolved, so the caller passes a resolved input folder. An
    // absolute binding_url replaces the folder in the join, and "../" can climb out of it; the
    // inside check drops either one where it ends up elsewhere.
    Path path = platform::resolve(input_folder / path_from(binding_url));
    if (!platform::is_inside(path, input_folder) || !platform::is_file(path)) return std::nullopt;
    return path;
}

}  // namespace

void check_cancel(const ScanOptions& options) {
    // An empty std::function would throw when called, so it is tested first.
    if (options.cancel_check && options.cancel_check()) throw ControllerPresetScanCancelled();
}

Path require_steamvr_root(const Path& steamvr_root, std::string_view spelling) {
    std::optional<Path> root = validate_steamvr_root(steamvr_root);
    if (!root) throw ControllerDeploymentError(fmt::format("SteamVR 目录无效: {}", spelling));
    return std::move(*root);
}

std::vector<DiscoveredControllerBinding> discover_installed_controller_bindings(const Path& steamvr_root,
                                                                                std::string_view spelling,
                                                                                const ScanOptions& options) {
    const Path root = require_steamvr_root(steamvr_root, spelling);
    const Path driver = canonical_driver_folder(root);
    const Path input_folder = driver_input_folder(driver);
    const JsonArray entries = default_bindings(driver_profile_path(driver));
    check_cancel(options);
    const LocalSteamNames local_names = load_local_steam_app_names(root);
    check_cancel(options);

    const Path resolved_input = platform::resolve(input_folder);
    std::vector<DiscoveredControllerBinding> found;
    std::unordered_set<std::string> taken;
    for (const Json& entry : entries) {
        check_cancel(options);
        if (!entry.if_object()) continue;
        const std::string app_key = trimmed_member(entry, "app_key");
        const std::string binding_url = trimmed_member(entry, "binding_url");
        if (app_key.empty() || binding_url.empty() || taken.contains(app_key)) continue;
        const std::optional<Path> path = bound_file(resolved_input, binding_url);
        if (!path) continue;
        const Json binding = validate_binding_file_for_discovery(*path, app_key);
        const Json* category = binding.find("category");
        std::string own_name = binding_display_name(binding);
        // The name lookup may ask the store, so cancelling is checked on both sides of it.
        check_cancel(options);
        GameName name = resolve_game_display_name(app_key, own_name, local_names, options.store);
        check_cancel(options);
        found.push_back({.display_name = std::move(name.name),
                         .app_key = app_key,
                         .category = category ? text_form(*category) : "steamvr_input",
                         .binding_path = *path,
                         .binding_display_name = std::move(own_name),
                         .name_source = std::string(name_of(name.source)),
                         .name_confirmed = name.confirmed()});
        // Marked only once the entry has been recorded: with two entries for one app key, the
        // first naming a missing file, the second is still used.
        taken.insert(app_key);
    }
    return found;
}

}  // namespace kivrel
