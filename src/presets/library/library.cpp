/*
 * Turns the library's manifest into a list of presets, and renames one of them. A load reads the
 * manifest, or has one made from the folders when the file is missing, checks each entry by itself
 * and then completes it from the preset's files. A fault in the manifest ends the load, while the
 * known kinds of fault in a preset's own files are kept as text in that preset, so that one
 * damaged preset does not hide the others. A rename works on the raw JSON instead, under the tree
 * lock, and writes the name metadata and the manifest in one transaction.
 */
#include "presets/library/library.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "presets/formats/binding.h"
#include "presets/formats/binding_vocabulary.h"
#include "presets/formats/preset_info.h"
#include "presets/library/binding_file.h"
#include "presets/library/file_transaction.h"
#include "presets/library/json_file.h"
#include "presets/library/layout.h"
#include "presets/library/manifest_paths.h"
#include "presets/library/rebuild.h"
#include "presets/library/tree_lock.h"
#include "support/text.h"

namespace kivrel {
namespace {

[[noreturn]] void refuse_unknown(std::string_view preset_id) {
    throw ControllerDeploymentError(fmt::format("未找到手柄映射预设: {}", preset_id));
}

/// Nothing where there is no manifest file.
std::optional<Json> read_manifest(const Path& root) {
    const Path path = root / manifest_filename;
    try {
        return read_json_file(path);
    } catch (const OsError& error) {
        // A missing file is the one error that falls through to the empty result, because
        // `refuse_file` does not return. A manifest that is there but cannot be read is refused
        // instead, so that `read_or_rebuild_manifest` does not rebuild over it.
        if (!error.is_not_found()) refuse_file("无法读取手柄映射清单", path, error);
    } catch (const ValueError& error) {
        refuse_file("无法读取手柄映射清单", path, error);
    }
    return std::nullopt;
}

Json read_or_rebuild_manifest(platform::FileSystem& files, const Path& root) {
    std::optional<Json> manifest = read_manifest(root);
    return manifest ? std::move(*manifest) : rebuild_controller_preset_manifest(files, root);
}

/// What the entry itself says. Version 1 knew only one type of preset.
ControllerPreset listed_preset(const Json& entry, const Json& version) {
    if (!entry.if_object()) throw ControllerDeploymentError("手柄映射清单条目必须是对象");
    ControllerPreset preset{.preset_id = trimmed_member(entry, "id"),
                            .display_name = trimmed_member(entry, "display_name"),
                            .app_key = trimmed_member(entry, "app_key"),
                            .category = trimmed_member(entry, "category")};
    // A `preset_type` in a version 1 entry is ignored, and the default of `ControllerPreset`
    // stays, as it does for a later entry without the member. A type that is given but unknown
    // replaces the default and fails the check below.
    if (version != 1 && entry.find("preset_type")) preset.preset_type = trimmed_member(entry, "preset_type");
    try {
        validate_preset_id(preset.preset_id);
    } catch (const ControllerPresetSchemaError&) {
        std::throw_with_nested(ControllerDeploymentError("手柄映射 ID 无效: " + quoted_text(preset.preset_id)));
    }
    if (preset.display_name.empty() || preset.app_key.empty() || !is_one_of(preset.category, allowed_categories) ||
        !is_one_of(preset.preset_type, std::array{steamvr_preset_type, uevr_preset_type})) {
        throw ControllerDeploymentError("手柄映射清单条目不完整: " + preset.preset_id);
    }
    return preset;
}

// Runs after `read_files` has taken the binding's own name, so the info file wins over both that
// and the manifest's display name. The file must belong to the same id and app key; one that is
// refused throws before the first assignment and changes none of the names.
void take_names(ControllerPreset& preset, const Path& info_path) {
    const ValidatedPresetInfo info = validate_preset_info_file(
        info_path, {.expected_preset_id = preset.preset_id, .expected_app_key = preset.app_key});
    preset.display_name = info.display_name;
    preset.binding_display_name = info.binding_display_name;
    preset.name_source = info.name_source;
    preset.name_confirmed = info.name_confirmed;
}

/// Completes the preset from its files. What was learnt before a fault stays.
void read_files(ControllerPreset& preset, const Json& entry, const Path& root) {
    const bool has_uevr = preset.preset_type == uevr_preset_type;
    if (has_uevr && !is_own_binding(trimmed_member(entry, "binding_file"), preset.preset_id)) {
        throw ControllerDeploymentError("UEVR 手柄映射必须位于预设直属目录");
    }
    preset.binding_display_name =
        binding_display_name(validate_library_binding_file(preset.binding_path, preset.app_key, preset.category));
    const Path folder = root / path_from(preset.preset_id);
    if (const Path info = folder / preset_info_filename; platform::is_file(info)) take_names(preset, info);
    // The payload is stored before it is validated: one that fails validation stays in the preset
    // beside its availability error, while an entry that gives no payload at all leaves the member
    // empty.
    if (has_uevr) validate_uevr_payload(preset.uevr_payload.emplace(uevr_payload_from_manifest_entry(entry, folder)));
}

// Keeps a faulty preset in the list, with the reason as its text. An exception of another type
// than these three passes on and ends the whole load.
void check_availability(ControllerPreset& preset, const Json& entry, const Path& root) {
    try {
        read_files(preset, entry, root);
    } catch (const ControllerDeploymentError& fault) {
        preset.availability_error = fault.what();
    } catch (const ControllerPresetSchemaError& fault) {
        preset.availability_error = fmt::format("预设名称元数据无效: {}", fault.what());
    } catch (const UevrPresetError& fault) {
        preset.availability_error = fmt::format("UEVR 预设无效: {}", fault.what());
    }
}

std::string validate_new_name(std::string_view display_name) {
    try {
        return validate_display_name(display_name, "游戏名称");
    } catch (const ControllerPresetSchemaError&) {
        throw ControllerDeploymentError("游戏名称不能为空");
    }
}

// The result refers into `manifest`, so a change through it is what the caller later writes out;
// `manifest` must outlive it and its array must not grow meanwhile.
JsonObject& entry_to_rename(Json& manifest, std::string_view id) {
    Json* presets = manifest.find("presets");
    if (!presets || !presets->if_array()) throw ControllerDeploymentError("手柄映射清单中没有有效预设");
    for (Json& entry : *presets->if_array()) {
        if (entry.if_object() && entry.text_of("id") == id) return *entry.if_object();
    }
    refuse_unknown(id);
}

/// The name metadata of a preset that the user has named.
Json manual_preset_info(const Json& entry, const std::string& name, const Path& root) {
    const std::string binding_file = entry.text_of("binding_file");
    // Called for its check alone, before the file is opened below; the path that it returns is not
    // used.
    if (!binding_file.empty()) binding_path_in(platform::resolve(root), binding_file);
    const std::string app_key = trimmed_member(entry, "app_key");
    const Json binding =
        validate_library_binding_file(root / path_from(binding_file), app_key, trimmed_member(entry, "category"));
    return restating<ControllerPresetSchemaError>([&] {
        return build_preset_info({.preset_id = entry.text_of("id"),
                                  .app_key = app_key,
                                  .display_name = name,
                                  .binding_display_name = binding_display_name(binding),
                                  .name_source = std::string(name_of(NameSource::manual)),
                                  .name_confirmed = true})
            .data;
    });
}

}  // namespace

std::vector<ControllerPreset> load_controller_presets(platform::FileSystem& files, const Path& root) {
    return presets_of_manifest(read_or_rebuild_manifest(files, root), root);
}

LibraryAsFound library_as_found(const Path& root) {
    LibraryAsFound library;
    std::optional<Json> manifest = read_manifest(root);
    // Nothing is passed here to write through: a missing manifest is derived from the folders for
    // this result, where `load_controller_presets` hands its `files` to the rebuild.
    library.manifest = manifest ? std::move(*manifest) : manifest_from_folders(root);
    library.presets = presets_of_manifest(library.manifest, root);
    return library;
}

std::vector<ControllerPreset> presets_of_manifest(const Json& manifest, const Path& root) {
    const Json& version = manifest.get("version");
    if (version != 1 && version != manifest_version) throw ControllerDeploymentError("手柄映射清单版本无效");
    const JsonArray* entries = manifest.get("presets").if_array();
    if (!entries) throw ControllerDeploymentError("手柄映射清单中没有预设");

    const Path resolved_root = platform::resolve(root);
    std::vector<ControllerPreset> presets;
    std::unordered_set<std::string> ids;
    std::unordered_set<std::string> app_keys;
    for (const Json& entry : *entries) {
        ControllerPreset& preset = presets.emplace_back(listed_preset(entry, version));
        // Ids and app keys must each be unique. Entries "a" and "b" that share one app key are
        // refused at the second, and the message names "b".
        if (!ids.insert(preset.preset_id).second || !app_keys.insert(preset.app_key).second) {
            throw ControllerDeploymentError("手柄映射清单存在重复条目: " + preset.preset_id);
        }
        // Stands outside `check_availability`, so a binding path that is refused here ends the
        // load instead of marking one preset unavailable.
        preset.binding_path = binding_path_in(resolved_root, trimmed_member(entry, "binding_file"));
        check_availability(preset, entry, resolved_root);
    }
    return presets;
}

// Loads the whole library first, so a fault in another manifest entry fails this too. A preset
// whose files are faulty is still returned, with its availability error set.
ControllerPreset preset_by_id(platform::FileSystem& files, std::string_view preset_id, const Path& root) {
    std::vector<ControllerPreset> presets = load_controller_presets(files, root);
    const auto found = std::ranges::find(presets, preset_id, &ControllerPreset::preset_id);
    if (found == presets.end()) refuse_unknown(preset_id);
    return std::move(*found);
}

void rename_controller_preset(platform::FileSystem& files, std::string_view preset_id, std::string_view display_name,
                              const Path& root) {
    const std::string id = restating<ControllerPresetSchemaError>([&] { return validate_preset_id(preset_id); });
    const std::string name = validate_new_name(display_name);
    // Taken before the manifest is read and held to the end, so that no other holder of this lock
    // can change the manifest between the read and the write.
    const TreeLock held(root);
    const Path manifest_path = root / manifest_filename;
    // No rebuild here: a missing manifest passes on as the OsError.
    Json manifest = read_json_object(manifest_path, "手柄映射清单");
    JsonObject& entry = entry_to_rename(manifest, id);
    const Json info = manual_preset_info(entry, name, root);
    entry.set("display_name", name);

    // Declared after the lock, so it is destroyed first: an undo finishes while the tree is still
    // locked.
    FileTransaction transaction(files);
    // Remembered ahead of the first write, so that failing to note the manifest stops the rename
    // with nothing changed. The later `write_json` remembers it again without effect.
    transaction.remember_original(manifest_path);
    transaction.write_json(root / path_from(id) / preset_info_filename, info);
    // Should this throw, the transaction's end also puts the info file back, or removes it if
    // there was none, so that the two do not disagree on the name.
    transaction.write_json(manifest_path, manifest);
    transaction.commit();
}

}  // namespace kivrel
