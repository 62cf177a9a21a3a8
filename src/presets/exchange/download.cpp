// The download of new presets: each one is checked against the preset rules and the library, and staged as an
// import candidate in the batch's folder. A preset that breaks a rule costs only itself.

#include <map>
#include <memory>

#include "presets/exchange/service.h"
#include "presets/formats/binding.h"
#include "presets/formats/preset_info.h"
#include "presets/library/layout.h"

namespace kivrel {
namespace {

/// The entries of one published preset's folder that the download reads.
struct PresetFolder {
    // Points into the listing given to `read_layout`, as do the other two, so that listing has to
    // outlive this struct. Never null in a layout that `read_layout` returns; the others are null
    // when the folder lacks them.
    const WebDavEntry* binding = nullptr;
    const WebDavEntry* info = nullptr;
    const WebDavEntry* uevr = nullptr;
};

// A schema error, so the batch loop counts the preset as rejected and goes on with the next.
[[noreturn]] void refuse_layout() {
    throw ControllerPresetSchemaError(
        "云端预设根目录必须包含 binding_config.json，可额外包含 preset_info.json；UEVR 预设可额外包含唯一的 uevr 目录");
}

/// Names are compared exactly: a binding file spelled in other letters is a stranger.
PresetFolder read_layout(const std::vector<WebDavEntry>& listing) {
    // The keys are views of the entries' own names, valid while the listing stays unchanged.
    std::map<std::string_view, const WebDavEntry*> files;
    std::vector<const WebDavEntry*> folders;
    for (const WebDavEntry& entry : listing) {
        // Folders are set aside to be judged at the end. Two files of one name refuse the layout,
        // as it would be unclear which one to read.
        if (entry.is_collection) {
            folders.push_back(&entry);
        } else if (!files.emplace(entry.name, &entry).second) {
            refuse_layout();
        }
    }
    const auto file = [&](std::string_view name) {
        const auto found = files.find(name);
        return found == files.end() ? nullptr : found->second;
    };
    PresetFolder layout{.binding = file(binding_filename), .info = file(preset_info_filename)};
    // Counting finds strangers without naming them. A binding with a "readme.txt" makes two files
    // where, without an info file, one is expected, so the folder is refused.
    const bool only_known_files = files.size() == (layout.info ? 2U : 1U);
    if (!layout.binding || !only_known_files || folders.size() > 1) refuse_layout();
    if (!folders.empty()) {
        // The single folder allowed must be the UEVR one; any other name refuses the preset.
        if (folders.front()->name != uevr_folder_name) refuse_layout();
        layout.uevr = folders.front();
    }
    return layout;
}

/// The names that the candidate carries, from the binding alone.
void name_from_binding(ControllerPresetImportCandidate& candidate, const ValidatedBinding& binding) {
    candidate.display_name = binding.display_name;
    // A display name equal to the app key tells the user nothing new, so it is left empty here.
    candidate.binding_display_name = binding.display_name != binding.app_key ? binding.display_name : "";
    candidate.name_source = name_of(NameSource::binding_fallback);
    candidate.name_confirmed = false;
}

// Replaces all four fields that `name_from_binding` set, so it has to run after it.
void name_from_info(ControllerPresetImportCandidate& candidate, const ValidatedPresetInfo& info) {
    candidate.display_name = info.display_name;
    candidate.binding_display_name = info.binding_display_name;
    candidate.name_source = info.name_source;
    candidate.name_confirmed = info.name_confirmed;
}

std::set<std::string> app_keys_of(const std::vector<ControllerPreset>& presets) {
    std::set<std::string> keys;
    for (const ControllerPreset& preset : presets) keys.insert(preset.app_key);
    return keys;
}

/// An existing folder is an error: the batch's folder is fresh, so one would mean that two names met.
void create_new_folder(const Path& folder) {
    // Reported as an `OsError` and not as a schema error, since the preset's content is not at
    // fault.
    if (!platform::local_files().create_folder(folder)) throw OsError(std::errc::file_exists, folder);
}

}  // namespace

void remove_batch_folder(const Path& temporary_root) {
    // Guards the recursive removal: a path whose last name lacks the batch prefix is left alone,
    // without an error.
    if (!file_name(temporary_root).starts_with(batch_folder_prefix)) return;
    // The outcome is dropped, so a caller is not told when the folder could not be removed.
    std::ignore = platform::succeeds([&] { platform::local_files().remove_tree(temporary_root); });
}

DownloadedControllerPresetBatch ControllerPresetWebDavService::download_new_presets(const CancelCheck& cancelled) {
    const ControllerPresetCatalogResult catalog = detect_catalog(cancelled);
    // Read once before the loop, so each preset of the batch is compared with the same state of
    // the library.
    const std::set<std::string> local_keys = app_keys_of(load_local_presets());
    // Until the batch is returned the folder has this one holder, so any failure removes it.
    const auto folder = std::make_shared<platform::TemporaryFolder>(batch_folder_prefix);

    DownloadedControllerPresetBatch batch{
        .remote_new_ids = catalog.new_ids, .temporary_root = folder->path(), .folder = folder};
    // App keys accepted so far in this batch. Of two new presets that share a key, the first in
    // the catalog's order is kept and the second rejected.
    std::set<std::string> new_keys;
    std::set<std::string> rejected_ids;
    for (const std::string& id : catalog.new_ids) {
        // Outside the try block, so a cancellation ends the whole download. The folder's holders
        // then go out of scope, and the recorded rejections stay as they were.
        check_cancelled(cancelled);
        try {
            ControllerPresetImportCandidate candidate =
                download_preset(id, batch.temporary_root, local_keys, new_keys, cancelled);
            // Must come before the move below, which leaves the candidate's strings unspecified.
            new_keys.insert(candidate.app_key);
            batch.candidates.push_back(std::move(candidate));
        } catch (const ControllerPresetSchemaError&) {
            // Only a schema error gets here. A network or file error is not caught, and ends the
            // batch instead of passing for a bad preset.
            ++batch.rejected;
            rejected_ids.insert(id);
        }
    }
    // Taken only after the network work, so the lock is not held during the downloads. The set is
    // replaced as a whole, so rejections of an earlier run do not linger.
    const std::scoped_lock lock(catalog_lock_);
    rejected_remote_ids_ = std::move(rejected_ids);
    return batch;
}

// Listing, binding, info and key conflict are settled in this order before the first write, so a
// preset refused by one of them leaves nothing in the batch's folder.
ControllerPresetImportCandidate ControllerPresetWebDavService::download_preset(const std::string& id,
                                                                               const Path& batch_root,
                                                                               const std::set<std::string>& local_keys,
                                                                               const std::set<std::string>& new_keys,
                                                                               const CancelCheck& cancelled) {
    PathParts remote = client_.preset_root();
    remote.push_back(id);
    // Kept in a named local because the layout points into it; passing the call's result straight
    // to `read_layout` would leave those pointers dangling.
    const std::vector<WebDavEntry> listing = client_.list_directory(remote);
    const PresetFolder layout = read_layout(listing);

    const std::int64_t binding_limit = config_.maximum_binding_bytes.bytes;
    // The same limit goes to the download and to the validator, so neither accepts a size that the
    // other refuses.
    const ValidatedBinding binding = validate_binding_bytes(
        client_.get_bytes(layout.binding->path_parts, binding_limit), {.maximum_bytes = binding_limit});
    ControllerPresetImportCandidate candidate{
        .app_key = binding.app_key, .category = binding.category, .source_preset_id = id};
    name_from_binding(candidate, binding);
    // Without an info file the names taken from the binding stand. With one, its preset id must
    // match the folder and its app key the binding, so an info file copied from another preset is
    // refused.
    if (layout.info) {
        const Bytes raw = client_.get_bytes(layout.info->path_parts, max_preset_info_bytes);
        name_from_info(candidate, validate_preset_info_bytes(
                                      raw, {.expected_preset_id = id, .expected_app_key = binding.app_key}));
    }
    // Has to wait for the binding, the source of the app key; the folder's id says nothing about a
    // conflict.
    if (local_keys.contains(binding.app_key) || new_keys.contains(binding.app_key)) {
        throw ControllerPresetSchemaError("云端新增预设 app_key 与本地或其他新增项目冲突");
    }

    const Path preset_folder = batch_root / path_from(id);
    // The parent of both the binding and the UEVR payload, so it has to exist before either is
    // written.
    create_new_folder(preset_folder);
    candidate.binding_path = preset_folder / path_from(binding_filename);
    // Writes the validator's canonical form, not the bytes as they were downloaded.
    platform::local_files().write(candidate.binding_path, binding.canonical_bytes.octets);
    // Only a preset with a UEVR folder gets a payload and the UEVR type; otherwise both fields
    // keep their defaults.
    if (layout.uevr) {
        candidate.uevr_payload =
            download_uevr_payload(layout.uevr->path_parts, preset_folder / path_from(uevr_folder_name), cancelled);
        candidate.preset_type = uevr_preset_type;
    }
    return candidate;
}

}  // namespace kivrel
