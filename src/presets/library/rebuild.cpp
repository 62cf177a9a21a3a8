#include "presets/library/rebuild.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "presets/deployment_error.h"
#include "presets/formats/binding.h"
#include "presets/formats/binding_vocabulary.h"
#include "presets/formats/preset_info.h"
#include "presets/library/atomic_files.h"
#include "presets/library/binding_file.h"
#include "presets/library/json_file.h"
#include "presets/library/layout.h"
#include "presets/library/manifest_paths.h"
#include "presets/library/tree_lock.h"
#include "support/text.h"

namespace kivrel {
namespace {

/// Its place among the packaged presets, or their number for any other.
std::size_t packaged_rank(std::string_view id) {
    return static_cast<std::size_t>(std::ranges::find(packaged_presets, id, &PackagedPreset::id) -
                                    packaged_presets.begin());
}

/// The packaged presets first, in their own order, then the others by name.
std::vector<std::string> folder_names(const Path& root) {
    std::vector<std::string> names;
    if (!platform::is_folder(root)) return names;
    for (const Path& child : platform::list_folder(root)) {
        if (platform::is_folder(child)) names.push_back(file_name(child));
    }
    // A valid id is its own case-folded form, and no other name gets listed.
    std::ranges::sort(names, {}, [](std::string_view name) { return std::pair(packaged_rank(name), name); });
    return names;
}

std::string display_name_of(const Path& folder, const std::string& id, const std::string& app_key,
                            const Json& binding) {
    if (const Path info = folder / preset_info_filename; platform::is_file(info)) {
        return validate_preset_info_file(info, {.expected_preset_id = id, .expected_app_key = app_key}).display_name;
    }
    if (const std::size_t rank = packaged_rank(id); rank < packaged_presets.size()) {
        return std::string(packaged_presets[rank].display_name);
    }
    const std::string own_name = binding_display_name(binding);
    return own_name.empty() ? id : own_name;
}

/// Nothing unless the folder holds one profile folder and no more.
std::optional<JsonObject> describe_uevr(const Path& uevr_folder) {
    const std::vector<Path> children = platform::list_folder(uevr_folder);
    if (children.size() != 1 || !platform::is_folder(children[0])) return std::nullopt;
    const UevrPresetPayload payload = load_uevr_profile(children[0]);
    JsonArray files;
    for (const UevrPresetFile& file : payload.files) {
        files.emplace_back(fmt::format("{}/{}/{}", uevr_folder_name, payload.profile_name, file.name));
    }
    return JsonObject{{"profile_name", payload.profile_name}, {"files", std::move(files)}};
}

/// The manifest entry for the folder named `id`. A fault in the folder gives nothing, or is thrown.
std::optional<Json> describe_folder(const Path& root, const std::string& id) {
    // Loading trims an id, and would then miss a folder named " abc".
    if (validate_preset_id(id) != id) return std::nullopt;
    const std::string binding_file = fmt::format("{}/{}", id, binding_filename);
    const Path binding_path = binding_path_in(root, binding_file);
    const Json claims = read_json_file(binding_path);
    const std::string app_key = trimmed_member(claims, "app_key");
    const std::string category = trimmed_member(claims, "category");
    if (app_key.empty() || !is_one_of(category, allowed_categories)) return std::nullopt;
    const Json binding = validate_library_binding_file(binding_path, app_key, category);

    const Path folder = root / path_from(id);
    JsonObject entry{{"id", id},
                     {"display_name", display_name_of(folder, id, app_key, binding)},
                     {"app_key", app_key},
                     {"category", category},
                     {"binding_file", binding_file},
                     {"preset_type", steamvr_preset_type}};
    // Even a link that leads nowhere is a UEVR folder, which cannot be read.
    if (const Path uevr_folder = folder / uevr_folder_name;
        platform::exists(uevr_folder) || platform::is_link(uevr_folder)) {
        std::optional<JsonObject> uevr = describe_uevr(uevr_folder);
        if (!uevr) return std::nullopt;
        entry.set("preset_type", uevr_preset_type);
        entry.set("uevr", std::move(*uevr));
    }
    return entry;
}

std::optional<Json> entry_if_valid(const Path& root, const std::string& id) {
    try {
        return describe_folder(root, id);
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace

Json manifest_from_folders(const Path& root) {
    const Path resolved_root = platform::resolve(root);
    JsonArray entries;
    std::unordered_set<std::string> taken_app_keys;
    for (const std::string& name : folder_names(resolved_root)) {
        std::optional<Json> entry = entry_if_valid(resolved_root, name);
        if (entry && taken_app_keys.insert(entry->text_of("app_key")).second) entries.push_back(std::move(*entry));
    }
    return JsonObject{{"version", manifest_version}, {"presets", std::move(entries)}};
}

Json rebuild_controller_preset_manifest(platform::FileSystem& files, const Path& root) {
    // A listing never waits. While another run changes the library, the manifest that it writes will stand for the
    // lost one: until then the library is listed as it is found. Where there is no library, the lock would make
    // one: the write fails or makes it as it always did.
    std::optional<TreeLock> held;
    if (platform::is_folder(root)) {
        try {
            std::optional<TreeLock> free = TreeLock::if_free(root);
            if (!free) return manifest_from_folders(root);
            held.emplace(std::move(*free));
        } catch (const OsError&) {
            // A lock that cannot be made, as for lack of rights to change the library, is no other run's: the
            // manifest cannot be written either, and its write says why.
        } catch (const ControllerDeploymentError&) {
            // A lock file that is no run's of ours and stays: no run of ours holds the lock either, and the write
            // says what stands in its way.
        }
    }
    Json manifest = manifest_from_folders(root);
    const Path path = platform::resolve(root) / manifest_filename;
    try {
        atomic_json_write(files, path, manifest);
    } catch (const OsError& error) {
        refuse_file("无法重建手柄映射清单", path, error);
    }
    return manifest;
}

}  // namespace kivrel
