#include "presets/driver/deployment.h"

#include <fmt/format.h>

#include <exception>

#include "presets/deployment_error.h"
#include "presets/driver/discovery.h"
#include "presets/driver/driver_layout.h"
#include "presets/driver/readiness.h"
#include "presets/driver/stranded.h"
#include "presets/library/binding_file.h"
#include "presets/library/file_transaction.h"
#include "presets/library/json_file.h"
#include "presets/uevr/error.h"
#include "presets/uevr/game_process.h"
#include "presets/uevr/payload.h"

namespace kivrel {
namespace {

constexpr std::string_view outside_uevr_root = "UEVR 目标目录超出 UnrealVRMod";

/// The journal's entry for the UEVR profile folder that the deployment writes into, null where it writes none.
constexpr std::string_view recorded_uevr_profile = "uevr_profile";

enum class UevrStatus { not_applicable, deferred_game_running, already_deployed, deployed };

constexpr std::string_view text_of(UevrStatus status) {
    constexpr std::array<std::string_view, 4> texts{"not_applicable", "deferred_game_running", "already_deployed",
                                                    "deployed"};
    return texts.at(static_cast<std::size_t>(status));
}

/// Where a UEVR preset's files go, and whether they go now.
struct UevrPlan {
    std::optional<UevrPresetPayload> payload;
    /// The folder of UEVR's profiles, resolved, and the profile's folder in it.
    Path base;
    Path target_root;
    UevrStatus status = UevrStatus::not_applicable;
    std::string detail;
};

bool same_bytes(const Path& one, const Path& other) {
    return platform::is_file(one) && platform::read_file(one) == platform::read_file(other);
}

UevrPlan resolve_uevr_target(const UevrPresetPayload& given, const std::optional<Path>& uevr_root) {
    try {
        UevrPlan plan{.payload = validate_uevr_payload(given)};
        plan.base = platform::resolve(uevr_root ? *uevr_root : default_uevr_root());
        plan.target_root = platform::resolve(plan.base / path_from(plan.payload->profile_name));
        if (!platform::same_path(plan.target_root.parent_path(), plan.base))
            throw UevrPresetError(std::string(outside_uevr_root));
        return plan;
    } catch (const UevrPresetError& error) {
        std::throw_with_nested(ControllerDeploymentError("UEVR 预设无效: " + error.message()));
    } catch (const OsError& error) {
        std::throw_with_nested(ControllerDeploymentError("UEVR 预设无效: " + error.message()));
    }
}

/// A game that runs, or may run, holds its profile open: its files wait for the next deployment.
void defer_while_running(UevrPlan& plan, const DeploymentOptions& options) {
    const std::string& name = plan.payload->profile_name;
    const ProcessState state = options.process_state ? options.process_state(name) : uevr_game_process_state(name);
    if (state.running) {
        plan.status = UevrStatus::deferred_game_running;
        plan.detail = name + ".exe 正在运行";
    } else if (!state.error.empty()) {
        plan.status = UevrStatus::deferred_game_running;
        plan.detail = state.error;
    }
}

UevrPlan plan_uevr_files(const ControllerPreset& preset, const DeploymentOptions& options) {
    if (preset.preset_type == uevr_preset_type) {
        if (!preset.uevr_payload) throw ControllerDeploymentError("UEVR 预设缺少待部署文件");
        UevrPlan plan = resolve_uevr_target(*preset.uevr_payload, options.uevr_root);
        defer_while_running(plan, options);
        return plan;
    }
    if (preset.preset_type != steamvr_preset_type) {
        throw ControllerDeploymentError(fmt::format("未知预设类型: {}", quoted_text(preset.preset_type)));
    }
    if (preset.uevr_payload) throw ControllerDeploymentError("SteamVR 预设不得携带 UEVR 文件");
    return {};
}

bool uevr_files_in_place(const UevrPlan& plan) {
    return std::ranges::all_of(plan.payload->files, [&](const UevrPresetFile& file) {
        return same_bytes(plan.target_root / path_from(file.name), file.path);
    });
}

/// The two files of the installed driver that a deployment writes.
struct DriverTarget {
    Path profile;
    Path binding;
};

bool binding_in_place(const DriverTarget& target, const ControllerPreset& preset) {
    return profile_has_binding(target.profile, preset.app_key, deployed_filename(preset.preset_id)) &&
           same_bytes(target.binding, preset.binding_path);
}

/// Every entry of the game goes, and its new one comes last; entries that are no objects stay where they are.
JsonArray with_default_binding(const JsonArray& entries, const ControllerPreset& preset) {
    JsonArray kept;
    for (const Json& entry : entries) {
        if (!entry.if_object() || entry.get("app_key") != preset.app_key) kept.push_back(entry);
    }
    kept.emplace_back(JsonObject{{"app_key", preset.app_key}, {"binding_url", deployed_filename(preset.preset_id)}});
    return kept;
}

void install_binding(FileTransaction& transaction, const DriverTarget& target, const ControllerPreset& preset,
                     std::vector<Path>& backups) {
    Json profile = read_json_object(target.profile, "Kivrels 输入配置");
    if (profile.get("controller_type") != controller_type) {
        throw ControllerDeploymentError(fmt::format("已安装驱动的 controller_type 不是 {}", controller_type));
    }
    transaction.remember_original(target.profile);
    transaction.remember_original(target.binding);
    backups.push_back(transaction.back_up(target.profile));
    if (platform::exists(target.binding)) backups.push_back(transaction.back_up(target.binding));
    transaction.copy(preset.binding_path, target.binding);
    const JsonArray* entries = profile.get("default_bindings").if_array();
    if (!entries) throw ControllerDeploymentError("已安装驱动的 default_bindings 不是数组，请运行“驱动自检”");
    profile.if_object()->set("default_bindings", with_default_binding(*entries, preset));
    transaction.write_json(target.profile, profile);
}

/// Unless dismissed, removes the folder when it is empty, as far as it can.
class EmptyFolderRemoval {
public:
    EmptyFolderRemoval(platform::FileSystem& files, std::optional<Path> folder)
        : files_(files), folder_(std::move(folder)) {}
    EmptyFolderRemoval(const EmptyFolderRemoval&) = delete;
    EmptyFolderRemoval& operator=(const EmptyFolderRemoval&) = delete;
    ~EmptyFolderRemoval() {
        if (!folder_) return;
        platform::succeeds([&] {
            if (platform::is_folder(*folder_) && platform::list_folder(*folder_).empty()) files_.remove(*folder_);
        });
    }

    void dismiss() { folder_.reset(); }

private:
    platform::FileSystem& files_;
    std::optional<Path> folder_;
};

/// Where a file of the profile goes, checked as it is about to be written: a link put in place of the profile folder
/// since it was planned, perhaps while vrpathreg ran, would lead the write, with an elevated copy's rights, anywhere.
Path uevr_target(const UevrPlan& plan, const UevrPresetFile& file) {
    Path target = plan.target_root / path_from(file.name);
    if (!platform::reached_without_links(target, plan.base)) {
        throw ControllerDeploymentError(fmt::format("UEVR 预设无效: {}", outside_uevr_root));
    }
    return target;
}

void install_uevr_files(FileTransaction& transaction, const UevrPlan& plan, std::vector<Path>& backups) {
    for (const UevrPresetFile& file : plan.payload->files) {
        const Path target = uevr_target(plan, file);
        transaction.remember_original(target);
        if (platform::exists(target)) backups.push_back(transaction.back_up(target));
    }
    for (const UevrPresetFile& file : plan.payload->files) transaction.copy(file.path, uevr_target(plan, file));
}

}  // namespace

std::vector<PutBackPlace> deployment_places(const Path& steamvr_root, const OperationJournal& journal) {
    std::vector<PutBackPlace> places{
        {.folder = driver_input_folder(canonical_driver_folder(steamvr_root)), .depth = 1}};
    if (const std::optional<Path> profile = journal.recorded_folder(recorded_uevr_profile))
        places.push_back({.folder = *profile, .depth = 1});
    return places;
}

DeploymentResult deploy_preset(platform::FileSystem& files, const Path& steamvr_root, std::string_view spelling,
                               const ControllerPreset& preset, const DeploymentOptions& options) try {
    const Path root = require_steamvr_root(steamvr_root, spelling);
    const TreeLock held =
        recover_interrupted_driver_operations(files, root, options.uevr_root, options.run_vrpathreg, options.lock_wait);
    validate_library_binding_file(preset.binding_path, preset.app_key, preset.category);
    UevrPlan uevr = plan_uevr_files(preset, options);
    const Path driver_root = ensure_binding_driver_ready(root, options.run_vrpathreg);
    const DriverTarget target{
        .profile = driver_profile_path(driver_root),
        .binding = driver_input_folder(driver_root) / path_from(deployed_filename(preset.preset_id))};
    const bool binding_ready = binding_in_place(target, preset);
    if (uevr.payload && uevr.status != UevrStatus::deferred_game_running) {
        uevr.status = uevr_files_in_place(uevr) ? UevrStatus::already_deployed : UevrStatus::deployed;
    }
    DeploymentResult result{
        .preset_id = preset.preset_id,
        .display_name = preset.display_name,
        .steamvr_root = root,
        .already_deployed = binding_ready && (!uevr.payload || uevr.status == UevrStatus::already_deployed),
        .uevr_status = std::string(text_of(uevr.status)),
        .uevr_detail = uevr.detail};
    if (result.already_deployed) return result;

    const bool writes_uevr = uevr.status == UevrStatus::deployed;
    EmptyFolderRemoval created(
        files, writes_uevr && !platform::exists(uevr.target_root) ? std::optional(uevr.target_root) : std::nullopt);
    if (!platform::is_file(target.profile)) {
        throw ControllerDeploymentError("驱动缺少输入配置: " + path_text(target.profile));
    }
    const Json profile = writes_uevr ? Json(path_text(uevr.target_root)) : Json();
    FileTransaction transaction(files, KeepFolder{.parent = root / "drivers",
                                                  .prefix = preset_deployment_prefix,
                                                  .operation = "preset_deployment",
                                                  .incomplete_rollback = "；预设部署回滚不完整（恢复目录：",
                                                  .recorded = {{std::string(recorded_uevr_profile), profile}}});
    transaction.commit_after([&] {
        if (!binding_ready) install_binding(transaction, target, preset, result.backup_paths);
        if (writes_uevr) install_uevr_files(transaction, uevr, result.backup_paths);
    });
    created.dismiss();
    return result;
} catch (const OsError& error) {
    refuse_overlong_path(error);
}

}  // namespace kivrel
