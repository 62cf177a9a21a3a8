/*
 * Gives a deployment's vrpathreg calls their own wording: the query leaves the exit code to its
 * caller, who then has the folder taken from the output or the failure raised.
 */
#include "presets/driver/registration.h"

#include <fmt/format.h>

#include "presets/deployment_error.h"

namespace kivrel {

platform::ProcessResult query_driver_registration(const Vrpathreg& tool, std::string_view driver_name) {
    // Each exit code is accepted because the code is itself the answer: no registration and
    // several are results that the caller must tell apart.
    return tool.run(
        "finddriver", std::string(driver_name),
        {.accepted = AcceptedCodes::any, .start_failure_head = fmt::format("无法检查 {} 驱动注册: ", driver_name)});
}

void refuse_registration_query(std::string_view driver_name, const platform::ProcessResult& result) {
    refuse_failed_run(result, ElevationMarkers::all, fmt::format("vrpathreg finddriver {} 失败: ", driver_name));
}

Path registered_driver_folder(std::string_view output) {
    if (std::optional<Path> folder = registered_folder_in(output)) return *folder;
    throw ControllerDeploymentError("Kivrels 注册路径无法解析，请完全退出 SteamVR 后运行“驱动自检”。");
}

void change_driver_registration(const Vrpathreg& tool, std::string_view operation, const Path& driver_root) {
    tool.run(operation, path_text(driver_root),
             {.markers = ElevationMarkers::without_registry_read,
              .failure_head = fmt::format("vrpathreg {} 失败: ", operation)});
}

}  // namespace kivrel
