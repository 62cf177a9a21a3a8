#include "presets/driver/conversion/plan.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/files.h"
#include "presets/deployment_error.h"
#include "presets/driver/conversion/candidates.h"
#include "presets/driver/conversion/settings.h"
#include "presets/driver/discovery.h"
#include "presets/driver/driver_layout.h"
#include "presets/driver/driver_source.h"
#include "presets/driver/driver_swap.h"
#include "presets/steam/installs.h"
#include "presets/uevr/payload.h"

namespace kivrel {
namespace {

struct Gathered {
    std::vector<BindingCandidate> candidates;
    std::vector<FileRewrite> rewrites;
    std::size_t steam_binding_count = 0;
};

void add_steam_accounts(Gathered& gathered, const Path& steam_root) {
    std::int64_t priority = 10;
    for (const Path& file : ordered_steam_binding_files(steam_root)) {
        auto [candidate, rewrite] = account_binding_candidate(file, priority++);
        if (!candidate) continue;
        gathered.candidates.push_back(std::move(*candidate));
        if (rewrite) {
            gathered.rewrites.push_back(std::move(*rewrite));
            ++gathered.steam_binding_count;
        }
    }
}

/// Whether the driver's input profile is a legacy one.
bool add_driver(Gathered& gathered, DriverCandidates found) {
    std::ranges::move(found.candidates, std::back_inserter(gathered.candidates));
    return found.legacy;
}

/// The same of an installed driver, read through its hold; none where it was not there.
bool add_installed(Gathered& gathered, const std::optional<platform::HeldFolder>& driver,
                   const CandidateSource& source) {
    return driver && add_driver(gathered, driver_binding_candidates(*driver, source));
}

Path uevr_root_of(const ConversionSources& sources) {
    return platform::resolve(sources.uevr_root ? *sources.uevr_root : default_uevr_root());
}

}  // namespace

Path validated_steamvr_root(const SteamVrArgument& steamvr) {
    return require_steamvr_root(steamvr.path, steamvr.spelling);
}

InstalledDrivers installed_drivers(const platform::HeldFolder& drivers) {
    return {.canonical = held_driver_if_present(drivers, driver_name),
            .legacy = held_driver_if_present(drivers, legacy_driver_name)};
}

InstalledDrivers installed_drivers_of(const Path& steamvr_root) {
    const Path drivers = steamvr_root / "drivers";
    if (!platform::is_folder(drivers)) return {};
    return installed_drivers(platform::held_without_links(platform::resolve(drivers)));
}

ConversionPlan build_conversion_plan(const SteamVrArgument& steamvr, const ConversionSources& sources,
                                     const InstalledDrivers& installed) {
    ConversionPlan plan{.root = validated_steamvr_root(steamvr)};
    validate_driver_source(platform::resolve(sources.source_driver));
    const std::optional<Path> steam_root = steam_root_of(plan.root);
    if (!steam_root) {
        throw ControllerDeploymentError("无法从 SteamVR 目录定位 Steam 根目录: " + path_text(plan.root));
    }
    plan.steam_root = *steam_root;
    plan.canonical_root = canonical_driver_folder(plan.root);
    plan.legacy_root = plan.root / "drivers" / path_from(legacy_driver_name);

    Gathered gathered;
    add_steam_accounts(gathered, plan.steam_root);
    if (add_installed(gathered, installed.canonical, {.name = "已安装 kivrels", .priority = 100})) {
        plan.driver_identities.emplace_back(controller_type);
    }
    if (add_installed(gathered, installed.legacy, {.name = "已安装旧驱动", .priority = 200})) {
        plan.driver_identities.emplace_back(legacy_driver_name);
    }
    add_driver(gathered, driver_binding_candidates(sources.source_driver,
                                                   {.name = "内置 Kivrels", .priority = 290, .packaged = true}));
    std::ranges::move(packaged_preset_candidates(sources.preset_root, 300), std::back_inserter(gathered.candidates));
    plan.binding_candidates = select_binding_candidates(std::move(gathered.candidates));

    UevrRewrites uevr = scan_uevr_rewrites(uevr_root_of(sources), sources.process_state);
    std::ranges::move(uevr.rewrites, std::back_inserter(gathered.rewrites));
    plan.settings_path = steam_config_path(plan.root);
    ensure_unique_rewrite_paths(gathered.rewrites, {plan.settings_path});
    ConvertedSettings settings = converted_settings(plan.settings_path);

    plan.settings = std::move(settings.settings);
    plan.settings_changed = settings.had_legacy_state;
    plan.removed_selection_key_count = settings.removed_selection_key_count;
    plan.rewrites = std::move(gathered.rewrites);
    plan.steam_binding_count = gathered.steam_binding_count;
    plan.uevr_profiles = std::move(uevr.profiles);
    return plan;
}

std::vector<std::string> legacy_identities(const ConversionPlan& plan, const RegistrationSnapshot& registered) {
    std::vector<std::string> identities = plan.driver_identities;
    if (!registered.paths_for(legacy_driver_name).empty() && !is_one_of(legacy_driver_name, identities)) {
        identities.emplace_back(legacy_driver_name);
    }
    return identities;
}

LegacyControllerConversionScan scan_legacy_migrator(const SteamVrArgument& steamvr, const ConversionSources& sources,
                                                    bool include_registrations) {
    const ConversionPlan plan =
        build_conversion_plan(steamvr, sources, installed_drivers_of(validated_steamvr_root(steamvr)));
    RegistrationSnapshot registered;
    if (include_registrations) {
        registered = capture_registrations(Vrpathreg(plan.root, sources.run), conversion_registrations());
    }
    std::vector<std::string> identities = legacy_identities(plan, registered);
    return {.steamvr_root = plan.root,
            .requires_conversion = plan.requires_conversion() || !identities.empty(),
            .steam_binding_count = plan.steam_binding_count,
            .uevr_profile_count = plan.uevr_profiles.size(),
            .selection_key_count = plan.removed_selection_key_count,
            .preserved_default_binding_count = plan.preserved_default_binding_count(),
            .driver_identities = std::move(identities),
            .affected_uevr_profiles = plan.uevr_profiles};
}

std::size_t ConversionPlan::preserved_default_binding_count() const {
    return static_cast<std::size_t>(std::ranges::count(binding_candidates, false, &BindingCandidate::packaged));
}

bool ConversionPlan::requires_conversion() const {
    return !driver_identities.empty() || !rewrites.empty() || removed_selection_key_count != 0 || settings_changed;
}

}  // namespace kivrel
