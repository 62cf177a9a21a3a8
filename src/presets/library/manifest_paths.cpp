/*
 * Turns the file names written in a library manifest into resolved paths and refuses those that
 * leave their folder. For a UEVR entry, each text is split into components, which are matched to
 * one of two layouts, and the file is then located on disk with links followed. The text check
 * alone is not enough, since ".." or a link can still lead elsewhere, so the resolved location
 * decides. The functions share no state, and the first fault ends the whole entry with an
 * exception.
 */
#include "presets/library/manifest_paths.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/files.h"
#include "presets/library/json_file.h"
#include "presets/library/layout.h"

namespace kivrel {
namespace {

using Components = std::vector<std::string_view>;

/// Either slash separates, on every system, and "." does not count. A path from a root has none.
Components relative_components(std::string_view text) {
    constexpr std::string_view separators = "/\\";
    Components components;
    if (text.find_first_of(separators) == 0) return components;
    while (!text.empty()) {
        const std::string_view component = text.substr(0, text.find_first_of(separators));
        // Empty pieces go too, so "a//b" and "a\.\b" both give a, b. A ".." is kept as an ordinary
        // component.
        if (!component.empty() && component != ".") components.push_back(component);
        // The last component has no separator after it, so size + 1 would pass the end, which
        // `remove_prefix` does not allow.
        text.remove_prefix(std::min(component.size() + 1, text.size()));
    }
    return components;
}

/// Nothing for a path that leads nowhere, such as a loop of links.
std::optional<Path> destination_of(const Path& path) {
    std::optional<Path> resolved;
    platform::succeeds([&] { resolved = platform::resolve(path); });
    return resolved;
}

/// Whether a profile's files lie directly in the preset's UEVR folder, or in one below that bears the profile's name.
enum class UevrLayout { legacy_flat, profile_directory };

std::optional<UevrLayout> layout_of(const Components& components, std::string_view profile_name) {
    if (components.empty() || components[0] != uevr_folder_name) return std::nullopt;
    if (components.size() == 2) return UevrLayout::legacy_flat;
    if (components.size() == 3 && components[1] == profile_name) return UevrLayout::profile_directory;
    return std::nullopt;
}

/// The resolved path of a file, if it really lies where its layout says.
std::optional<Path> locate(const Path& preset_directory, const Components& components, UevrLayout layout) {
    std::optional<Path> folder = destination_of(preset_directory / uevr_folder_name);
    std::optional<Path> file = destination_of(preset_directory / path_from(fmt::to_string(fmt::join(components, "/"))));
    if (!folder || !file) return std::nullopt;
    // Added after resolving and not resolved again: if the profile folder is a link to elsewhere,
    // the file's real parent differs and the file is refused.
    if (layout == UevrLayout::profile_directory) *folder /= path_from(components[1]);
    if (!platform::same_path(file->parent_path(), *folder)) return std::nullopt;
    return file;
}

}  // namespace

Path binding_path_in(const Path& root, std::string_view binding_file) {
    std::optional<Path> path = destination_of(root / path_from(binding_file));
    if (!path || !platform::is_inside(*path, root)) {
        throw ControllerDeploymentError(fmt::format("手柄映射文件超出预设目录: {}", binding_file));
    }
    return std::move(*path);
}

bool is_own_binding(std::string_view binding_file, std::string_view preset_id) {
    // Compared by components, so "./id\file" matches like "id/file"; the disk is not consulted.
    return relative_components(binding_file) == Components{preset_id, binding_filename};
}

UevrPresetPayload uevr_payload_from_manifest_entry(const Json& entry, const Path& preset_directory) {
    const Json& uevr = entry.get("uevr");
    if (!uevr.if_object()) throw ControllerDeploymentError("UEVR 预设清单缺少 uevr 对象");
    UevrPresetPayload payload{
        restating<UevrPresetError>([&] { return validate_uevr_profile_name(uevr.text_of("profile_name")); })};
    const JsonArray* items = uevr.get("files").if_array();
    if (!items || items->empty()) throw ControllerDeploymentError("UEVR 预设清单缺少文件列表");

    std::optional<UevrLayout> fixed_layout;
    std::unordered_set<std::string> names;
    for (const Json& item : *items) {
        // The components are views into this string, so it must live as long as they do; what
        // outlasts the iteration is copied.
        const std::string text = text_form(item);
        const Components components = relative_components(text);
        const std::optional<UevrLayout> layout = layout_of(components, payload.profile_name);
        // A layout implies two or three components, so `back()` is reached only on a non-empty
        // list. A file name may occur once per entry.
        if (!layout || !names.emplace(components.back()).second) {
            throw ControllerDeploymentError("UEVR 预设文件路径无效: " + quoted_form(item));
        }
        // The first file is compared with itself and passes; it then fixes the layout for the
        // rest.
        if (fixed_layout.value_or(*layout) != *layout) {
            throw ControllerDeploymentError("UEVR 预设文件路径不能混用扁平和进程目录结构");
        }
        fixed_layout = layout;
        std::optional<Path> path = locate(preset_directory, components, *layout);
        if (!path) throw ControllerDeploymentError("UEVR 预设文件超出预设目录: " + quoted_form(item));
        payload.files.push_back({std::string(components.back()), std::move(*path)});
    }
    return payload;
}

}  // namespace kivrel
