/*
 * Imports the selected scan candidates into a preset library as one transaction. Every chosen
 * candidate is checked before the library is locked; then leftovers of an interrupted import are
 * undone, the manifest is read, and all entries and destinations are planned in memory. Only after
 * the originals are noted are files written: first the presets, then the manifest, then the
 * removal of files it no longer names, and last a reload that proves the result. `Checked` and
 * `Destination` carry a candidate through these steps by pointer, so the lists behind them must
 * stay put.
 */
#include "presets/library/candidate_import.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "presets/deployment_error.h"
#include "presets/formats/binding.h"
#include "presets/formats/preset_info.h"
#include "presets/library/binding_file.h"
#include "presets/library/file_transaction.h"
#include "presets/library/json_file.h"
#include "presets/library/layout.h"
#include "presets/library/library.h"
#include "presets/library/preset_id.h"
#include "support/text.h"

namespace kivrel {
namespace {

using Candidate = ControllerPresetImportCandidate;

/// A selected candidate once it has passed its checks.
struct Checked {
    // Points into the caller's selection, which must outlive this.
    const Candidate* candidate;
    Json binding;
    // Present exactly when the preset type is the UEVR one.
    std::optional<UevrPresetPayload> payload;
    // The name to show, stripped and never empty.
    std::string name;
};

/// Where one candidate goes, and the names that go with it.
struct Destination {
    // Points into the list of checked candidates, which must not grow or move once destinations
    // exist.
    const Checked* checked;
    Path preset_folder;
    Json preset_info;

    Path binding() const { return preset_folder / path_from(binding_filename); }
    Path info() const { return preset_folder / path_from(preset_info_filename); }
    Path uevr_folder() const { return preset_folder / path_from(uevr_folder_name); }
};

// The result follows the order of the scan, not that of the selection. App keys must be unique in
// the scan, because selection, name overrides and library entries all go by them.
std::vector<const Candidate*> select(const CandidateSelection& selection) {
    std::unordered_set<std::string> offered;
    for (const Candidate& candidate : selection.candidates) {
        if (candidate.app_key.empty() || !offered.insert(candidate.app_key).second) {
            throw ControllerDeploymentError("SteamVR 扫描结果包含重复或空的 app_key: " +
                                            quoted_text(candidate.app_key));
        }
    }
    // An ordered set, so that a key selected twice counts once and a refusal lists unknown keys in
    // a fixed order.
    std::set<std::string> selected;
    for (const std::string& key : selection.selected_app_keys) {
        // Blank keys are ignored, and white space around a key does not count: " a " selects "a".
        if (!strip(key).empty()) selected.emplace(strip(key));
    }
    std::vector<std::string> unknown;
    std::ranges::copy_if(selected, std::back_inserter(unknown),
                         [&](const auto& key) { return !offered.contains(key); });
    if (!unknown.empty()) {
        throw ControllerDeploymentError(fmt::format("选择了扫描结果中不存在的游戏: {}", fmt::join(unknown, ", ")));
    }
    std::vector<const Candidate*> chosen;
    for (const Candidate& candidate : selection.candidates) {
        if (selected.contains(candidate.app_key)) chosen.push_back(&candidate);
    }
    return chosen;
}

std::string category_of(const Json& binding) {
    const Json* category = binding.find("category");
    // A binding that names no category counts as this one, so a candidate must say the same to
    // pass `check`.
    return category ? text_form(*category) : "steamvr_input";
}

Json checked_binding(const Candidate& candidate, ImportRules rules) {
    // Without preserved ids, the discovery check is enough, and the candidate's source id is not
    // looked at. With them, the binding must pass the full format check.
    if (!rules.preserve_source_ids)
        return validate_binding_file_for_discovery(candidate.binding_path, candidate.app_key);
    Json binding = validate_binding_file(candidate.binding_path, {.expected_app_key = candidate.app_key,
                                                                  .expected_category = candidate.category})
                       .data;
    // Called for its refusal alone, so that a bad or absent id is found before the library is
    // locked. `entry_for` cleans the id again when it uses it.
    validate_preset_id(candidate.source_preset_id.value_or(""));
    return binding;
}

// Type and payload must agree in both directions: a UEVR candidate without files is refused, and
// so is a SteamVR candidate with them.
std::optional<UevrPresetPayload> checked_payload(const Candidate& candidate) {
    if (candidate.preset_type != uevr_preset_type) {
        if (candidate.uevr_payload) throw ControllerDeploymentError("SteamVR 预设不得携带 UEVR 文件");
        return std::nullopt;
    }
    if (!candidate.uevr_payload) throw ControllerDeploymentError("UEVR 扫描结果缺少预设文件");
    try {
        return validate_uevr_payload(*candidate.uevr_payload);
    } catch (const UevrPresetError& error) {
        std::throw_with_nested(ControllerDeploymentError(fmt::format("UEVR 预设校验失败: {}", error.what())));
    }
}

// An override wins even when it is blank. The name is then empty, and `check` refuses it instead
// of falling back to the candidate's own name.
std::string final_name(const Candidate& candidate, const CandidateSelection& selection) {
    const auto override_name = selection.display_name_overrides.find(candidate.app_key);
    return std::string(strip(override_name == selection.display_name_overrides.end() ? candidate.display_name
                                                                                     : override_name->second));
}

// Needs nothing from the library, so it can run before the lock is taken.
Checked check(const Candidate& candidate, const CandidateSelection& selection, ImportRules rules) {
    if (!candidate.availability_error.empty()) {
        throw ControllerDeploymentError(candidate.display_name + " 的预设不可导入：" + candidate.availability_error);
    }
    if (!is_one_of(candidate.preset_type, std::array{steamvr_preset_type, uevr_preset_type})) {
        throw ControllerDeploymentError("预设类型无效: " + quoted_text(candidate.preset_type));
    }
    Json binding = checked_binding(candidate, rules);
    // The file may have been edited since the scan, and the discovery check accepts every allowed
    // category, so the two are compared here.
    if (category_of(binding) != candidate.category) {
        throw ControllerDeploymentError("扫描后按键设置类型已变化: " + path_text(candidate.binding_path));
    }
    std::optional<UevrPresetPayload> payload = checked_payload(candidate);
    std::string name = final_name(candidate, selection);
    if (name.empty()) throw ControllerDeploymentError("游戏名称不能为空: " + candidate.app_key);
    return {&candidate, std::move(binding), std::move(payload), std::move(name)};
}

/// The manifest and the presets that it lists. Without a manifest file, the library is what a rebuild would find,
/// so that the folders that are there stay presets.
struct Library {
    Json manifest;
    // Points into `manifest`, so the "presets" member must not be replaced while this is in use.
    JsonArray* entries = nullptr;
    /// Into `entries`, by app key.
    std::unordered_map<std::string, std::size_t> by_app;
    // The ids of the loaded presets, and those given out during this import.
    std::unordered_set<std::string> used_ids;
};

Library read_library(const Path& root) {
    LibraryAsFound found = library_as_found(root);
    Library library{.manifest = std::move(found.manifest)};
    const std::vector<ControllerPreset>& presets = found.presets;
    JsonObject& manifest = *library.manifest.if_object();
    // A manifest without the member gets an empty list; one with something other than an array
    // there is refused below.
    if (!manifest.contains("presets")) manifest.set("presets", JsonArray{});
    library.entries = manifest.find("presets")->if_array();
    if (!library.entries) throw ControllerDeploymentError("手柄映射清单中 presets 必须是数组");
    for (const ControllerPreset& preset : presets) {
        for (std::size_t index = 0; index < library.entries->size(); ++index) {
            const Json& entry = (*library.entries)[index];
            // Keeps an index and not a pointer, because the array may move its elements when a new
            // entry is added. Entries that are not objects are passed over. A preset without a
            // matching entry still reserves its id below.
            if (entry.if_object() && entry.text_of("id") == preset.preset_id) library.by_app[preset.app_key] = index;
        }
        library.used_ids.insert(preset.preset_id);
    }
    return library;
}

struct Counts {
    std::int64_t added = 0;
    std::int64_t overwritten = 0;
};

/// The entry of the candidate's game: the library's own, or a new one at the end.
JsonObject& entry_for(Library& library, const Candidate& candidate, ImportRules rules, Counts& counts) {
    // Overwriting keeps the entry's own id, so the preset stays in its folder and the candidate's
    // source id goes unused.
    if (const auto found = library.by_app.find(candidate.app_key); found != library.by_app.end()) {
        if (!rules.allow_overwrite) {
            throw ControllerDeploymentError("云端预设 app_key 已存在，拒绝覆盖: " + candidate.app_key);
        }
        ++counts.overwritten;
        return *(*library.entries)[found->second].if_object();
    }
    std::string id;
    if (rules.preserve_source_ids) {
        id = validate_preset_id(candidate.source_preset_id.value_or(""));
        // A preserved id cannot be altered to avoid a clash, so a clash is refused. In the other
        // branch the id is made to fit around those in use.
        if (library.used_ids.contains(id)) throw ControllerDeploymentError("云端预设 ID 已存在，拒绝覆盖: " + id);
    } else {
        id = unique_preset_id(candidate.app_key, library.used_ids);
    }
    library.used_ids.insert(id);
    // The size before the append is the index of the new entry: with three entries, the new one
    // gets 3. Id and index are recorded at once, so that later candidates of the same import see
    // them.
    library.by_app[candidate.app_key] = library.entries->size();
    library.entries->emplace_back(JsonObject{{"id", id}, {"app_key", candidate.app_key}});
    ++counts.added;
    // Holds only until the next entry is appended. The caller finishes with one entry before it
    // asks for another.
    return *library.entries->back().if_object();
}

Json preset_info_for(const Checked& checked, const std::string& id, const CandidateSelection& selection) {
    const Candidate& candidate = *checked.candidate;
    // An override that repeats the name still counts as a rename when the name was unconfirmed,
    // and so confirms it as manual. For a confirmed name, repeating it changes nothing, and the
    // candidate's own source is kept.
    const bool renamed = selection.display_name_overrides.contains(candidate.app_key) &&
                         (!candidate.name_confirmed || checked.name != strip(candidate.display_name));
    // The name given by the scan comes first; an empty one is replaced by the name in the binding.
    const std::string own_name =
        candidate.binding_display_name.empty() ? binding_display_name(checked.binding) : candidate.binding_display_name;
    return restating<ControllerPresetSchemaError>([&] {
        return build_preset_info(
                   {.preset_id = id,
                    .app_key = candidate.app_key,
                    .display_name = checked.name,
                    .binding_display_name = own_name,
                    .name_source = renamed ? std::string(name_of(NameSource::manual)) : candidate.name_source,
                    .name_confirmed = renamed || candidate.name_confirmed})
            .data;
    });
}

// Relative to the preset's folder, whereas "binding_file" in the entry begins with the id.
std::string uevr_file_text(const UevrPresetPayload& payload, const UevrPresetFile& file) {
    return fmt::format("{}/{}/{}", uevr_folder_name, payload.profile_name, file.name);
}

// Sets members one by one on the entry, so any others that an overwritten entry has are kept.
void describe(JsonObject& entry, const Checked& checked, const std::string& id) {
    const Candidate& candidate = *checked.candidate;
    entry.set("display_name", checked.name);
    entry.set("category", candidate.category);
    entry.set("binding_file", fmt::format("{}/{}", id, binding_filename));
    entry.set("preset_type", candidate.preset_type);
    if (!checked.payload) {
        // Needed when a SteamVR preset replaces a UEVR one: the entry would otherwise go on naming
        // the old files.
        entry.erase("uevr");
        return;
    }
    JsonArray files;
    for (const UevrPresetFile& file : checked.payload->files)
        files.emplace_back(uevr_file_text(*checked.payload, file));
    entry.set("uevr", JsonObject{{"profile_name", checked.payload->profile_name}, {"files", std::move(files)}});
}

/// Every file below the folder, never through a link.
std::vector<Path> files_below(const Path& folder) {
    std::vector<Path> found;
    for (const Path& child : platform::list_folder(folder)) {
        // A link to a folder takes the other branch and is listed as itself, so what it points to
        // is neither noted nor removed.
        if (!platform::is_link(child) && platform::is_folder(child)) {
            std::ranges::move(files_below(child), std::back_inserter(found));
        } else {
            found.push_back(child);
        }
    }
    return found;
}

// Leaves out `folder` itself, and links with all that is behind them.
std::vector<Path> folders_below(const Path& folder) {
    std::vector<Path> found;
    for (const Path& child : platform::list_folder(folder)) {
        if (platform::is_link(child) || !platform::is_folder(child)) continue;
        found.push_back(child);
        std::ranges::move(folders_below(child), std::back_inserter(found));
    }
    return found;
}

// The number of parts in the path, so a folder is always deeper than the one that holds it.
std::size_t depth(const Path& path) { return static_cast<std::size_t>(std::distance(path.begin(), path.end())); }

/// Removes those that are empty, deepest first. One that cannot go stays.
void remove_empty(platform::FileSystem& files, std::vector<Path> folders) {
    // A folder that holds only empty folders becomes empty itself once they are gone, which is why
    // the deeper ones must go first.
    std::ranges::stable_sort(folders, std::greater{}, depth);
    for (const Path& folder : folders) platform::succeeds([&] { files.remove(folder); });
}

/// The folders that the import may make. Unless it completed, they go when it ends, if they are empty by then.
class CreatedFolders {
public:
    explicit CreatedFolders(platform::FileSystem& files) : files_(files) {}
    CreatedFolders(const CreatedFolders&) = delete;
    CreatedFolders& operator=(const CreatedFolders&) = delete;
    ~CreatedFolders() {
        if (!completed_) remove_empty(files_, folders_);
    }

    void add_if_missing(const Path& folder) {
        // A folder that was there before is not noted, so it stays even if it is empty.
        if (!platform::exists(folder)) folders_.push_back(folder);
    }
    void complete() { completed_ = true; }

private:
    platform::FileSystem& files_;
    std::vector<Path> folders_;
    bool completed_ = false;
};

/// Notes every file that writing may change, and every folder that it may make.
void remember(FileTransaction& transaction, CreatedFolders& created, const Destination& destination) {
    // Must run for every destination before the first write, while the files still have their old
    // content.
    transaction.remember_original(destination.binding());
    transaction.remember_original(destination.info());
    created.add_if_missing(destination.preset_folder);
    const Path uevr = destination.uevr_folder();
    if (platform::is_folder(uevr)) {
        // Every file there is noted, whatever the type of the new preset, because the removal of
        // stale files may delete any of them.
        for (const Path& file : files_below(uevr)) transaction.remember_original(file);
    } else if (destination.checked->candidate->preset_type == uevr_preset_type) {
        created.add_if_missing(uevr);
    }
    if (const auto& payload = destination.checked->payload) {
        const Path profile = uevr / path_from(payload->profile_name);
        created.add_if_missing(profile);
        // A payload file that already exists was noted by the walk above too, so
        // `remember_original` has to bear the same path twice.
        for (const UevrPresetFile& file : payload->files) transaction.remember_original(profile / path_from(file.name));
    }
}

// Both callers ask only when there is a payload. Without one, the result is no more than the
// "uevr" folder.
Path profile_folder(const Destination& destination) {
    const auto& payload = destination.checked->payload;
    return destination.uevr_folder() / path_from(payload ? payload->profile_name : "");
}

/// Puts the payload's files below the "uevr" folder, beside what the manifest still names.
void write_uevr_files(FileTransaction& transaction, const Destination& destination) {
    const auto& payload = destination.checked->payload;
    if (!payload) return;
    const Path profile = profile_folder(destination);
    for (const UevrPresetFile& file : payload->files) transaction.copy(file.path, profile / path_from(file.name));
}

/// Leaves below the "uevr" folder the payload's files and nothing else. Only once the manifest that no longer names
/// the others is in place: until then they are what the library loads.
void remove_stale_uevr_files(platform::FileSystem& files, FileTransaction& transaction,
                             const Destination& destination) {
    const Path uevr = destination.uevr_folder();
    if (!platform::is_folder(uevr)) return;
    // Stays empty when a SteamVR preset replaces a UEVR one, so then every file below the folder
    // goes.
    std::unordered_set<std::string> kept;
    if (const auto& payload = destination.checked->payload) {
        for (const UevrPresetFile& file : payload->files) {
            kept.insert(platform::path_key(profile_folder(destination) / path_from(file.name)));
        }
    }
    for (const Path& file : files_below(uevr)) {
        // Goes through the transaction, which has noted these files in `remember`; the empty
        // folders below are removed directly.
        if (!kept.contains(platform::path_key(file))) transaction.remove(file);
    }
    remove_empty(files, folders_below(uevr));
}

/// The imported presets as the library now loads them. One that does not load as available fails the import. Read
/// as found, since a rebuild would wait for the lock that the import holds.
std::vector<ControllerPreset> reloaded(const Path& root, const std::vector<std::string>& ids) {
    // The library is read once, and the result follows the order of `ids`.
    std::vector<ControllerPreset> library = library_as_found(root).presets;
    std::vector<ControllerPreset> imported;
    for (const std::string& id : ids) {
        const auto found = std::ranges::find(library, id, &ControllerPreset::preset_id);
        if (found == library.end()) throw ControllerDeploymentError("导入后未找到手柄映射预设: " + id);
        if (!found->availability_error.empty()) throw ControllerDeploymentError(found->availability_error);
        imported.push_back(*found);
    }
    return imported;
}

// Used both for the folder that keeps the originals and for the search for stranded ones; with two
// different values, an interrupted import would not be found again.
constexpr std::string_view import_prefix = ".kivrels-preset-import-";

}  // namespace

// Everything up to the lock only reads, so a bad candidate is refused with the library untouched.
// A failure later on is left to the transaction and to `CreatedFolders`.
ControllerPresetImportResult apply_controller_preset_candidates(platform::FileSystem& files,
                                                                const CandidateSelection& selection,
                                                                const Path& destination_root, ImportRules rules) try {
    const std::vector<const Candidate*> chosen = select(selection);
    // Counts what was offered but not chosen: five offered and two chosen give 3.
    const auto skipped = static_cast<std::int64_t>(selection.candidates.size() - chosen.size());
    if (chosen.empty()) return {.skipped_count = skipped};
    std::vector<Checked> checked;
    checked.reserve(chosen.size());
    for (const Candidate* candidate : chosen) checked.push_back(check(*candidate, selection, rules));

    const Path& root = destination_root;
    // A new library is made first, so that the lock and the kept originals lie in it as for any other; it goes
    // again with the lock unless the import wrote into it. Nothing above the library is ever looked at: others may
    // write there.
    const TreeLock held(root, rules.lock_wait);
    // An import changes nothing but the library's own entries.
    const std::vector<PutBackPlace> library_entries{{.folder = root}};
    // Comes before the manifest is read, since undoing an interrupted import may change the
    // manifest.
    recover_stranded(files, root, import_prefix, [&](OperationJournal& journal) {
        return undo_stranded_transaction(files, journal, library_entries);
    });
    const Path manifest_path = root / path_from(manifest_filename);
    Library library = read_library(root);
    Counts counts;
    std::vector<Destination> destinations;
    std::vector<std::string> ids;
    // Changes the manifest in memory only, so a refusal for an existing app key or id comes before
    // any preset file is written.
    for (const Checked& each : checked) {
        JsonObject& entry = entry_for(library, *each.candidate, rules, counts);
        // Taken from the entry, not from the candidate, so that an overwritten preset keeps the
        // library's id.
        const std::string id = entry.find("id") ? text_form(*entry.find("id")) : "";
        Json info = preset_info_for(each, id, selection);
        describe(entry, each, id);
        ids.push_back(id);
        destinations.push_back({&each, root / path_from(id), std::move(info)});
    }
    library.manifest.if_object()->set("version", manifest_version);

    // Declared before the transaction and therefore destroyed after it. Files that a rollback
    // takes away are gone by the time the new folders are tested for being empty.
    CreatedFolders created(files);
    FileTransaction transaction(files, KeepFolder{.parent = root,
                                                  .prefix = import_prefix,
                                                  .operation = "preset_import",
                                                  .incomplete_rollback = "；预设导入回滚不完整（恢复目录："});
    // The manifest is noted too, so that a rollback can bring back the old list together with the
    // old files.
    transaction.remember_original(manifest_path);
    for (const Destination& destination : destinations) remember(transaction, created, destination);

    std::vector<ControllerPreset> presets;
    // The order matters: the manifest is written once the files it names are there, and old files
    // go once it no longer names them. The reload is part of the work as well, so a preset that
    // does not load fails the import before it is complete.
    transaction.commit_after([&] {
        for (const Destination& destination : destinations) {
            // Copies the file itself, so the stored binding keeps its bytes and is not written
            // anew from the parsed Json.
            transaction.copy(destination.checked->candidate->binding_path, destination.binding());
            transaction.write_json(destination.info(), destination.preset_info);
            write_uevr_files(transaction, destination);
        }
        transaction.write_json(manifest_path, library.manifest);
        for (const Destination& destination : destinations) remove_stale_uevr_files(files, transaction, destination);
        presets = reloaded(root, ids);
    });
    // Reached only when nothing above threw; from here on the new folders stay.
    created.complete();

    std::vector<Path> managed;
    managed.reserve(destinations.size());
    for (const Destination& destination : destinations) managed.push_back(destination.uevr_folder());
    // Clears "uevr" folders that the stale file removal left empty, as after a change from UEVR to
    // SteamVR. One that still holds files cannot be removed and stays, and that does not fail the
    // finished import.
    remove_empty(files, managed);
    return {std::move(presets), counts.added, counts.overwritten, skipped};
} catch (const OsError& error) {
    // Must not return, since this handler has no result to give. It covers the whole body, and the
    // locals are destroyed before it runs, the lock among them.
    refuse_overlong_path(error);
}

}  // namespace kivrel
