/*
 * Gates a deployment in three steps that refuse by exception: leftovers of the old driver, then
 * the registration, then the files and profile on disk. The registration step judges vrpathreg's
 * exit code before its output, which is read as a folder only for a single registration. Apart
 * from that gate, one function looks up a binding in a profile and answers with a bool.
 */
#include "presets/driver/readiness.h"

#include <fmt/format.h>

#include <exception>

#include "platform/files.h"
#include "presets/deployment_error.h"
#include "presets/driver/driver_source.h"
#include "presets/driver/legacy_state.h"
#include "presets/driver/registration.h"
#include "presets/driver/same_path.h"
#include "presets/library/json_file.h"
#include "presets/program_output.h"

namespace kivrel {
namespace {

void require_registered_here(const Vrpathreg& tool, const Path& driver_root) {
    const platform::ProcessResult found = query_driver_registration(tool, driver_name);
    // The cast takes any exit code, so the value may match no enumerator; both branches below hand
    // such a code to refuse_registration_query, which does not return.
    const auto code = static_cast<FindDriverCode>(found.exit_code);
    const bool known = code == FindDriverCode::registered_once || code == FindDriverCode::registered_repeatedly;
    // A missing folder changes what the code means: a known name then points somewhere else or at
    // nothing, while an unknown one is simply a driver that was not installed.
    if (!platform::is_folder(driver_root)) {
        if (known) {
            throw ControllerDeploymentError(
                "检测到非规范或重复的 kivrels 注册。请完全退出 SteamVR "
                "后运行“旧驱动转换”或“驱动自检”，再部署游戏绑定。");
        }
        if (code == FindDriverCode::not_registered) {
            throw ControllerDeploymentError(
                "Kivrels 驱动未安装。请完全退出 SteamVR 后运行“驱动自检”，再部署游戏绑定。");
        }
        refuse_registration_query(driver_name, found);
    }
    if (code != FindDriverCode::registered_once) {
        if (known || code == FindDriverCode::not_registered) {
            throw ControllerDeploymentError(
                "Kivrels 注册缺失或重复。请完全退出 SteamVR 后运行“驱动自检”，再部署游戏绑定。");
        }
        refuse_registration_query(driver_name, found);
    }
    const Path registered = registered_driver_folder(finddriver_answer(found));
    if (!same_location(registered, driver_root)) {
        throw ControllerDeploymentError(
            fmt::format("Kivrels 注册路径不是规范目录（当前：{}）。请完全退出 SteamVR 后运行“驱动自检”。",
                        quoted_output(path_text(registered))));
    }
}

void require_current_files(const Path& driver_root) {
    validate_driver_source(driver_root);
    const Json profile = read_json_object(driver_profile_path(driver_root), "已安装 Kivrels 输入配置");
    if (profile.get("controller_type") != controller_type) {
        throw ControllerDeploymentError(fmt::format("已安装 Kivrels controller_type 不是 {}", controller_type));
    }
    if (!profile.get("default_bindings").if_array()) {
        throw ControllerDeploymentError("已安装 Kivrels default_bindings 不是数组");
    }
}

}  // namespace

bool profile_has_binding(const Path& profile_path, std::string_view app_key, std::string_view filename) {
    Json profile;
    try {
        profile = read_json_object(profile_path, "Kivrels 输入配置");
    } catch (const ControllerDeploymentError&) {
        return false;
    }
    const JsonArray* entries = profile.get("default_bindings").if_array();
    if (!entries) return false;
    return std::ranges::any_of(*entries, [&](const Json& entry) {
        // All three tests must hold for the same entry; the app key of one and the file of another
        // make no match. The object test comes first because an array may hold other kinds of
        // values.
        return entry.if_object() && entry.get("app_key") == app_key && entry.get("binding_url") == filename;
    });
}

Path ensure_binding_driver_ready(const Path& steamvr_root, const platform::ProcessRunner& run) {
    const Path driver_root = canonical_driver_folder(steamvr_root);
    // Tested before the registration, whose refusals mostly send the user to the self-check, where
    // old state needs the conversion.
    if (legacy_driver_state_present(steamvr_root, path_text(steamvr_root), run)) {
        throw ControllerDeploymentError(
            "检测到旧控制器协议状态。请完全退出 SteamVR 和相关 UEVR 游戏后运行“旧驱动转换”，再部署游戏绑定。");
    }
    require_registered_here(Vrpathreg(steamvr_root, run), driver_root);
    try {
        require_current_files(driver_root);
    } catch (const ControllerDeploymentError& error) {
        // Keeps the cause nested and repeats its message at the end. An OsError is not caught here
        // and reaches the caller without this advice.
        std::throw_with_nested(ControllerDeploymentError(
            "已安装的 Kivrels 驱动不完整。旧协议请先运行“旧驱动转换”，纯 Kivrels 状态请运行“驱动自检”：" +
            error.message()));
    }
    return driver_root;
}

}  // namespace kivrel
