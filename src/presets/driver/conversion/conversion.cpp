#include "presets/driver/conversion/conversion.h"

#include <fmt/format.h>

#include <set>

#include "presets/deployment_error.h"
#include "presets/driver/conversion/json_bytes.h"
#include "presets/driver/driver_layout.h"
#include "presets/driver/driver_source.h"
#include "presets/driver/driver_swap.h"
#include "presets/driver/operation_files.h"
#include "presets/driver/selfcheck/selfcheck.h"
#include "presets/driver/stranded.h"
#include "presets/formats/binding.h"
#include "presets/formats/digest.h"
#include "presets/library/atomic_files.h"
#include "presets/library/json_file.h"
#include "presets/steam/installs.h"
#include "presets/steam/processes.h"
#include "support/json_writer.h"
#include "support/text.h"

namespace kivrel {
namespace {

constexpr SwapTexts texts_of_conversion{
    .scratch_prefix = ".kivrels-legacy-conversion-",
    .operation = "legacy_driver_conversion",
    .incomplete_rollback = "；旧驱动转换回滚不完整（恢复目录：",
    .outside_boundary = "拒绝删除转换边界外目录: ",
    .file_not_restored = [](const Path& path) { return fmt::format("恢复文件 {} 失败: ", path_text(path)); },
};

}  // namespace

const SwapTexts& conversion_swap_texts() { return texts_of_conversion; }

namespace {

/// The journal's entry for the UEVR folder whose profiles the conversion rewrites.
constexpr std::string_view recorded_uevr_root = "uevr_root";

}  // namespace

std::vector<PutBackPlace> conversion_places(const Path& steamvr_root, const OperationJournal& journal,
                                            const std::optional<Path>& uevr_root) {
    std::vector<PutBackPlace> places = selfcheck_places(steamvr_root);
    if (const std::optional<Path> steam_root = steam_root_of(steamvr_root))
        places.push_back({.folder = *steam_root / "userdata"});
    const std::optional<Path> uevr =
        journal.holds(recorded_uevr_root) ? journal.recorded_folder(recorded_uevr_root) : resolved_uevr_root(uevr_root);
    if (uevr) places.push_back({.folder = *uevr});
    return places;
}

namespace {

std::string migrated_filename(std::string_view app_key) {
    return fmt::format("kivrels_migrated_{}_binding.json", sha256_bytes(app_key).substr(0, 12));
}

/// Every file that the conversion writes, with the exact bytes, the settings last. The settings' bytes are made
/// here, before the first change.
std::vector<FileRewrite> planned_writes(const ConversionPlan& plan) {
    std::vector<FileRewrite> writes = plan.rewrites;
    writes.push_back({plan.settings_path, written_back(plan.settings_path, [&] { return json_bytes(plan.settings); })});
    return writes;
}

/// The plan, and what the first look judged of the drivers that it moves aside.
struct JudgedPlan {
    ConversionPlan plan;
    FirstLook canonical;
    FirstLook legacy;
};

/// The plan read through holds of the installed drivers taken here, which end here: on Windows a held folder cannot
/// be renamed, and the swap moves them aside knowing them by their identities alone.
JudgedPlan judged_plan(const platform::HeldFolder& drivers, const SteamVrArgument& steamvr,
                       const ConversionSources& sources) {
    const InstalledDrivers installed = installed_drivers(drivers);
    return {.plan = build_conversion_plan(steamvr, sources, installed),
            .canonical = first_look(installed.canonical),
            .legacy = first_look(installed.legacy)};
}

SwapPlan swap_plan(const JudgedPlan& judged, const std::vector<FileRewrite>& writes,
                   std::optional<SwapRegistrations> registrations, const std::optional<Path>& uevr_root) {
    const ConversionPlan& plan = judged.plan;
    SwapPlan swap{.installed = plan.canonical_root,
                  .aside = {{plan.canonical_root, "kivrels.original", judged.canonical},
                            {plan.legacy_root, "legacy.original", judged.legacy}},
                  .write_files =
                      [&writes](platform::FileSystem& into) {
                          for (const FileRewrite& rewrite : writes) atomic_write(into, rewrite.path, rewrite.content);
                      },
                  .registrations = std::move(registrations),
                  .recorded = {{std::string(recorded_uevr_root), uevr_root ? Json(path_text(*uevr_root)) : Json()}}};
    for (const FileRewrite& rewrite : writes) swap.files.push_back(rewrite.path);
    return swap;
}

}  // namespace

LegacyControllerConversionResult convert_legacy_controller(platform::FileSystem& files, const SteamVrArgument& steamvr,
                                                           const ConversionSources& sources, bool register_driver) try {
    const Path root = validated_steamvr_root(steamvr);
    refuse_while_steamvr_runs(sources.run);
    const TreeLock held =
        recover_interrupted_driver_operations(files, root, sources.uevr_root, sources.run, sources.lock_wait);
    // The first look at the installed drivers: read and judged through these holds alone, and moved aside only if
    // they are still the folders judged, whatever another user renames into their places meanwhile.
    platform::HeldFolder drivers = held_drivers_folder(files, root / "drivers");
    const JudgedPlan judged = judged_plan(drivers, {root, steamvr.spelling}, sources);
    const ConversionPlan& plan = judged.plan;
    const Vrpathreg tool(root, sources.run);
    RegistrationSnapshot snapshot;
    if (register_driver) snapshot = capture_registrations(tool, conversion_registrations());
    std::vector<std::string> identities = legacy_identities(plan, snapshot);
    if (!plan.requires_conversion() && identities.empty()) {
        throw ControllerDeploymentError("未检测到需要转换的旧控制器状态");
    }

    DriverSwap swap(files, conversion_swap_texts(), std::move(drivers));
    swap.stage_copy(sources.source_driver);
    validate_driver_source(swap.staging());
    write_staged_driver_bindings(files, swap.staging(), plan.binding_candidates);
    validate_staged_driver(swap.staging());
    const std::vector<FileRewrite> writes = planned_writes(plan);
    validate_rewrites_in_staging(files, swap.scratch(), writes);

    std::optional<SwapRegistrations> registrations;
    if (register_driver) registrations.emplace(tool, conversion_registrations(), std::move(snapshot));
    const Path registered =
        swap.install(swap_plan(judged, writes, std::move(registrations), resolved_uevr_root(sources.uevr_root)));
    return {.steamvr_root = root,
            .steam_binding_count = plan.steam_binding_count,
            .uevr_profile_count = plan.uevr_profiles.size(),
            .removed_selection_key_count = plan.removed_selection_key_count,
            .preserved_default_binding_count = plan.preserved_default_binding_count(),
            .removed_driver_identities = std::move(identities),
            .registered_path = registered};
} catch (const OsError& error) {
    refuse_overlong_path(error);
}

std::vector<std::string> roll_back_conversion(platform::FileSystem& files, const Vrpathreg& tool,
                                              const ConversionProgress& progress) {
    SwapProgress swap{.installed = progress.canonical_root, .new_installed = progress.new_installed};
    if (progress.canonical_moved) {
        swap.moved.push_back({.installed = progress.canonical_root, .backup = progress.canonical_backup});
    }
    if (progress.legacy_moved) {
        swap.moved.push_back({.installed = progress.legacy_root, .backup = progress.legacy_backup});
    }
    std::optional<SwapRegistrations> registrations;
    if (progress.register_driver) registrations.emplace(tool, conversion_registrations(), progress.registrations);
    return undo_swap(files, conversion_swap_texts(), tool.steamvr_root() / "drivers", swap, progress.original_files,
                     registrations);
}

void write_staged_driver_bindings(platform::FileSystem& files, const Path& driver_root,
                                  const std::vector<BindingCandidate>& bindings) {
    const Path input = driver_input_folder(driver_root);
    const Path profile_path = driver_profile_path(driver_root);
    Json profile = read_json_object(profile_path, "内置 Kivrels 输入配置");
    JsonArray defaults;
    std::set<std::string> names;
    for (const BindingCandidate& binding : bindings) {
        const std::string name = migrated_filename(binding.app_key);
        if (!names.insert(casefold(name)).second) throw ControllerDeploymentError("转换后的默认绑定文件名冲突");
        atomic_write(files, input / path_from(name), canonical_json_bytes(binding.data));
        defaults.emplace_back(JsonObject{{"app_key", binding.app_key}, {"binding_url", name}});
    }
    profile.if_object()->set("controller_type", controller_type);
    profile.if_object()->set("default_bindings", std::move(defaults));
    atomic_write(files, profile_path, written_back(profile_path, [&] { return json_bytes(profile); }));
}

void validate_staged_driver(const Path& driver_root) {
    validate_driver_source(driver_root);
    const Path input = driver_input_folder(driver_root);
    const Json profile = read_json_object(driver_profile_path(driver_root), "转换后的 Kivrels 输入配置");
    const Json* type = profile.find("controller_type");
    if (!type || !type->if_text() || *type->if_text() != controller_type) {
        throw ControllerDeploymentError("转换后的 Kivrels controller_type 无效");
    }
    const Json* entries = profile.find("default_bindings");
    if (!entries || !entries->if_array()) throw ControllerDeploymentError("转换后的 Kivrels default_bindings 无效");
    std::set<std::string> seen;
    for (const Json& entry : *entries->if_array()) {
        if (!entry.if_object()) throw ControllerDeploymentError("转换后的默认绑定条目无效");
        const std::string app_key = entry.text_of("app_key");
        const Path binding = input / path_from(entry.text_of("binding_url"));
        if (seen.contains(app_key)) throw ControllerDeploymentError("转换后的默认绑定重复: " + app_key);
        validate_binding_mapping(read_json_object(binding, "转换后的默认绑定"), {.expected_app_key = app_key});
        seen.insert(app_key);
    }
}

void validate_rewrites_in_staging(platform::FileSystem& files, const Path& transaction_root,
                                  const std::vector<FileRewrite>& rewrites) {
    const Path trials = transaction_root / "rewrite-validation";
    if (!files.create_folder(trials)) throw OsError(std::errc::file_exists, trials);
    for (std::size_t index = 0; index < rewrites.size(); ++index) {
        const Path trial = trials / path_from(fmt::format("{:04}.json", index));
        files.write(trial, rewrites[index].content);
        read_json_object(trial, "转换 staging " + path_text(rewrites[index].path));
    }
}

}  // namespace kivrel
