/*
 * Gathers what a deployment needs into a new temporary folder and starts an elevated copy of the
 * application on it. The preset's files are copied first, each with its SHA-256 noted, and the
 * request that lists them is written last. The caller then passes the returned request path to the
 * launch, which reports only whether the copy started; the outcome of the operation arrives in the
 * result file.
 */
#include "presets/driver/elevated_request.h"

#include <fmt/format.h>

#include "platform/elevation.h"
#include "platform/ownership.h"
#include "presets/formats/digest.h"
#include "presets/library/atomic_files.h"
#include "presets/library/binding_file.h"
#include "presets/library/library.h"
#include "presets/uevr/payload.h"
#include "support/json_writer.h"

namespace kivrel {
namespace {

// Only an id leads to a lookup in the library; a preset given whole is returned as a copy, and
// std::monostate ends in the exception.
ControllerPreset chosen_preset(platform::FileSystem& files, const RequestedPreset& preset, const Path& library_root) {
    if (const auto* id = std::get_if<std::string>(&preset)) return preset_by_id(files, *id, library_root);
    if (const auto* given = std::get_if<ControllerPreset>(&preset)) return *given;
    throw ControllerDeploymentError("部署请求缺少手柄映射预设");
}

/// Copies the bytes as they are, and returns their digest.
std::string copy_exactly(platform::FileSystem& files, const Path& source, const Path& destination) {
    // One read serves both the copy and the digest, so they agree even if the source changes
    // meanwhile.
    const std::string bytes = platform::read_file(source);
    files.write(destination, bytes);
    return sha256_bytes(bytes);
}

Json uevr_member(platform::FileSystem& files, const ControllerPreset& preset, const Path& folder) {
    if (!preset.uevr_payload) throw ControllerDeploymentError("部署请求缺少 UEVR 预设");
    UevrPresetPayload payload;
    try {
        payload = validate_uevr_payload(*preset.uevr_payload);
    } catch (const UevrPresetError& error) {
        std::throw_with_nested(ControllerDeploymentError(fmt::format("部署请求中的 UEVR 预设无效: {}", error.what())));
    }
    const Path uevr_folder = folder / path_from(request_uevr_folder);
    JsonArray listed;
    for (const UevrPresetFile& file : payload.files) {
        // Inside the loop, so a payload without files makes no folder.
        files.create_folders(uevr_folder);
        const std::string digest = copy_exactly(files, file.path, uevr_folder / path_from(file.name));
        // A file named "a.txt" is listed as "uevr/a.txt", with a forward slash on every system.
        // The elevated copy accepts exactly these two components, the second equal to the name.
        listed.emplace_back(JsonObject{
            {"name", file.name}, {"file", fmt::format("{}/{}", request_uevr_folder, file.name)}, {"sha256", digest}});
    }
    return JsonObject{{"profile_name", payload.profile_name}, {"files", std::move(listed)}};
}

/// This user's folder of UEVR's profiles, for the elevated copy, which may run as another account and so have
/// another default; null where this user has none.
Json requesting_users_uevr_root() {
    try {
        return path_text(default_uevr_root());
    } catch (const UevrPresetError&) {
        // The elevated copy accepts null only if it writes no UEVR files or runs as the
        // requester's own account.
        return nullptr;
    }
}

void describe_preset(platform::FileSystem& files, JsonObject& request, const ControllerPreset& preset,
                     const Path& folder) {
    // Checked before the copy, so a binding refused here never reaches the folder.
    validate_library_binding_file(preset.binding_path, preset.app_key, preset.category);
    const std::string digest = copy_exactly(files, preset.binding_path, folder / path_from(request_binding_filename));
    request.set("preset_id", preset.preset_id);
    request.set("display_name", preset.display_name);
    request.set("app_key", preset.app_key);
    request.set("category", preset.category);
    request.set("binding_file", request_binding_filename);
    request.set("binding_sha256", digest);
    request.set("preset_type", preset.preset_type);
    // Set for this type only: the elevated copy refuses a SteamVR preset that carries a "uevr"
    // member.
    if (preset.preset_type == uevr_preset_type) request.set("uevr", uevr_member(files, preset, folder));
}

/// Indented by two, with the system's line ends, and none after the last brace.
std::string request_text(const Json& request) {
    std::string text;
    // JSON strings hold a newline only in escaped form, so each raw one replaced here is layout.
    for (const char& byte : indented_json(request, 2)) {
        text += byte == '\n' ? platform::line_end() : std::string_view(&byte, 1);
    }
    return text;
}

}  // namespace

RequestPaths create_deployment_request(platform::FileSystem& files, const RequestedPreset& preset,
                                       const Path& steamvr_root, std::string_view operation, const Path& library_root) {
    // By this prefix the elevated copy recognises the folder when the request is too large to
    // read, and still leaves a result there.
    const Path folder = platform::create_temporary_folder(request_folder_prefix);
    const RequestPaths paths{folder / path_from(request_filename), folder / path_from(result_filename)};
    const bool is_preset = operation == preset_operation;
    // Version 3 carries the preset itself; "driver_selfcheck", for example, gets version 1 and a
    // null preset_id, and the preset argument is ignored.
    JsonObject request{{"version", is_preset ? 3 : 1},
                       {"operation", operation},
                       {"steamvr_root", path_text(steamvr_root)},
                       {"result_path", path_text(paths.result)}};
    if (is_preset) {
        describe_preset(files, request, chosen_preset(files, preset, library_root), folder);
    } else {
        request.set("preset_id", nullptr);
    }
    request.set("uevr_root", requesting_users_uevr_root());
    atomic_write(files, paths.request, request_text(request));
    // Its owner is who asked, to the elevated copy, only while no one else may change it.
    platform::make_private(paths.request);
    return paths;
}

void launch_elevated_request(const RunningHost& host, const Path& request_path) {
    if (!platform::can_elevate()) throw ControllerDeploymentError("管理员部署仅支持 Windows");
    std::vector<std::string> arguments{std::string(elevated_request_option), path_text(request_path)};
    // The script must precede the option: script, option, request path. A packaged build passes
    // just the last two.
    if (!host.entry_script.empty()) arguments.insert(arguments.begin(), path_text(host.entry_script));
    if (!platform::start_elevated({host.executable, arguments, host.app_root})) {
        throw ControllerDeploymentError("管理员权限请求被取消或启动失败");
    }
}

}  // namespace kivrel
