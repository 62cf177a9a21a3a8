#include "presets/driver/driver_swap.h"

#include <fmt/format.h>

#include <exception>
#include <ranges>
#include <unordered_set>

#include "platform/held_folder.h"
#include "platform/ownership.h"
#include "presets/deployment_error.h"
#include "presets/driver/same_path.h"
#include "presets/library/confined_files.h"
#include "presets/library/file_transaction.h"
#include "presets/library/journal_entries.h"
#include "presets/library/kept_originals.h"
#include "presets/library/put_back_places.h"
#include "support/json_writer.h"

namespace kivrel {
namespace {

using platform::FileSystem;

struct Failure {
    std::string text;
    /// A change to the registry that was refused for lack of rights.
    bool registry_refused = false;
};

/// Collects what `undo` throws, so that the next undo action still runs.
template <class Caught = std::exception>
void attempt(std::vector<Failure>& failures, std::string_view head, auto&& undo) {
    try {
        undo();
    } catch (const Caught& error) {
        failures.push_back({fmt::format("{}{}", head, error_text(error))});
    }
}

void attempt_registry(std::vector<Failure>& failures, std::string_view head, auto&& undo) {
    try {
        undo();
    } catch (const OsError& error) {
        failures.push_back({fmt::format("{}{}", head, error_text(error)), error.is_permission_error()});
    } catch (const std::exception& error) {
        failures.push_back({fmt::format("{}{}", head, error_text(error))});
    }
}

/// Without rights the registry cannot be changed back, and need not be where the swap never changed it. Then the
/// refusals are no failure, so that the missing rights reach the caller, who can ask for them.
void forgive_unneeded_registry_refusals(std::vector<Failure>& failures, const SwapRegistrations& registrations) {
    const auto refused = [](const Failure& failure) { return failure.registry_refused; };
    if (std::ranges::none_of(failures, refused)) return;
    if (holds_snapshot(registrations.tool, registrations.rules, registrations.snapshot))
        std::erase_if(failures, refused);
}

/// Whether the folder holds an entry of that name, the entry itself: a link counts.
bool holds_entry(const platform::HeldFolder& folder, std::string_view name) {
    try {
        folder.identity_of(name);
        return true;
    } catch (const OsError& error) {
        if (!error.is_not_found()) throw;
        return false;
    }
}

/// Copies `source`, which this process reads by its path, as the new folder `name` made through `into`: folders and
/// files as a copy by path makes them, so that the installed driver is as reachable as one copied there by hand, and
/// each file with its source's time stamps and permissions. The staged driver is checked, and its bindings written,
/// by path: a copy that those could not reach by its path, one too long for the file system, fails as the file system
/// refuses that path.
void copy_tree_into(FileSystem& files, const Path& source, const platform::HeldFolder& into, std::string_view name) {
    files.create_folder_in(into, name, platform::NewFolder::as_by_path);
    const platform::HeldFolder made = into.folder(name);
    for (const Path& child : platform::list_folder(source)) {
        if (platform::is_folder(child)) {
            copy_tree_into(files, child, made, file_name(child));
        } else {
            platform::FileContent content = platform::content_of(child);
            content.owner.reset();
            files.copy_in(made, file_name(child), content);
            platform::file_status(made.path() / child.filename());
        }
    }
}

void restore_saved(FileSystem& files, const SavedFile& saved) {
    restore_file(files, saved.path, saved.bytes);
    for (const Path& folder : std::views::reverse(saved.missing_folders)) files.remove(folder);
}

/// The new driver's name in the scratch folder while it is removed.
constexpr std::string_view removed_driver_name = "removed-driver";

/// Another user who may write the drivers folder may exchange any folder there for the new driver by name. So the
/// new driver, where its identity is known, is first moved into the scratch folder, which no one else may change, and
/// removed there only if it is that very folder; another is moved back where it was found. Without its identity, as
/// in a journal of an earlier version, it goes from the drivers folder, through the folders held from there down.
void remove_new_driver(FileSystem& files, const SwapFolders& folders, const SwapProgress& progress) {
    const std::string name = file_name(progress.installed);
    if (!progress.new_driver || !folders.scratch) {
        platform::remove_tree_in(files, folders.drivers, name);
        return;
    }
    const platform::HeldFolder& scratch = *folders.scratch;
    // An undo cut short may have moved it here already, or another folder that it had yet to move back.
    if (!holds_entry(scratch, removed_driver_name)) {
        if (!holds_entry(folders.drivers, name)) return;
        files.replace_in(folders.drivers, name, scratch, removed_driver_name);
    }
    if (scratch.identity_of(removed_driver_name) != *progress.new_driver) {
        files.replace_in(scratch, removed_driver_name, folders.drivers, name);
        throw OsError(fmt::format("{} 已不是本操作移入的驱动目录，未删除它", path_text(progress.installed)));
    }
    platform::remove_tree_in(files, scratch, removed_driver_name);
}

/// Where `folder` lies directly in `drivers_root`, its name; otherwise refused with `refusal` and the folder.
std::string name_directly_in(const Path& drivers_root, const Path& folder, std::string_view refusal) {
    const std::string name = file_name(folder);
    if (!is_plain_name(name) ||
        !platform::same_path(platform::resolve(folder.parent_path()), platform::resolve(drivers_root)))
        throw ControllerDeploymentError(fmt::format("{}{}", refusal, path_text(folder)));
    return name;
}

// Refused before any folder moves: the undo moves only the drivers folder's own entries.
void restore_folders(FileSystem& files, const SwapTexts& texts, const SwapFolders& folders,
                     const SwapProgress& progress, const std::function<void()>& new_driver_removed) {
    name_directly_in(folders.drivers.path(), progress.installed, texts.outside_boundary);
    for (const MovedFolder& moved : progress.moved)
        name_directly_in(folders.drivers.path(), moved.installed, texts.outside_boundary);
    if (progress.new_installed) remove_new_driver(files, folders, progress);
    if (progress.new_installed && new_driver_removed) new_driver_removed();
    for (const MovedFolder& folder : progress.moved) {
        const std::string backup = file_name(folder.backup);
        if (folders.scratch && holds_entry(*folders.scratch, backup))
            files.replace_in(*folders.scratch, backup, folders.drivers, file_name(folder.installed));
    }
}

JsonArray path_texts(const std::vector<Path>& paths) {
    JsonArray texts;
    for (const Path& path : paths) texts.emplace_back(path_text(path));
    return texts;
}

/// What undoing a swap needs besides the copies of its files, as its journal holds it beside the operation folder's
/// own "operation", "state" and "processes":
///
///     "installed":  the driver folder that the staged driver goes to, as text
///     "aside":      [{"installed": a driver folder that was moved aside, "backup": its name in the scratch folder}]
///     "files":      [{"path": a file that the swap writes, "missing_folders": [the folders that writing it
///                    created, outermost first]}]; the scratch folder's "originals" keeps their copies
///     "registrations": null where the swap leaves the registry alone, else the snapshot:
///                   [{"name": a managed driver name, "folders": [the folders registered under it]}]
///     "new_driver_removed": true once an undo has removed the new driver; absent in journals of earlier runs
///     "new_driver": `EntryIdentity::text` of the staged driver, taken before it moves; absent in earlier journals
///     and what the operation records of where it writes (`SwapPlan::recorded`), which it reads back itself
///
/// Read back, every entry must be one that the swap would compute itself: its driver's folder, the managed drivers'
/// folders in the drivers folder, the files of `SwapBounds`, and registrations only of the managed drivers' own
/// folders. The paths are absolute, as earlier runs wrote them; they are checked by the names below those folders.
struct SwapJournal {
    Path installed;
    std::vector<MovedFolder> aside;
    std::vector<SavedFile> files;
    std::optional<RegistrationSnapshot> registrations;
    bool new_driver_removed = false;
    std::optional<platform::EntryIdentity> new_driver;
};

JsonObject swap_journal_entries(const SwapPlan& plan, const std::vector<SavedFile>& originals) {
    JsonArray aside;
    for (const AsideFolder& folder : plan.aside)
        aside.emplace_back(JsonObject{{"installed", path_text(folder.installed)}, {"backup", folder.backup_name}});
    JsonArray saved;
    for (const SavedFile& file : originals) {
        saved.emplace_back(
            JsonObject{{"path", path_text(file.path)}, {"missing_folders", path_texts(file.missing_folders)}});
    }
    Json registrations;
    if (plan.registrations) {
        JsonArray snapshot;
        for (const RegistrationSnapshot::Entry& entry : plan.registrations->snapshot.entries)
            snapshot.emplace_back(JsonObject{{"name", entry.name}, {"folders", path_texts(entry.folders)}});
        registrations = std::move(snapshot);
    }
    JsonObject entries{{"installed", path_text(plan.installed)},
                       {"aside", std::move(aside)},
                       {"files", std::move(saved)},
                       {"registrations", std::move(registrations)},
                       {"new_driver_removed", false}};
    for (const JsonMember& entry : plan.recorded) entries.set(entry.key, entry.value);
    return entries;
}

/// Reads one journal of a swap: each entry is looked up here once, and refused where it is no part of the swap.
class SwapJournalReader {
public:
    SwapJournalReader(const OperationJournal& journal, const SwapBounds& bounds, const RegistrationRules& rules)
        : journal_(journal), bounds_(bounds), rules_(rules) {}

    SwapJournal read(const SwapTexts& texts, std::vector<std::string>& failures) const {
        if (const Json* operation = journal_.entries().find("operation");
            !operation || *operation != Json(std::string(texts.operation)))
            refuse_entry("operation");
        SwapJournal read{.installed = text_path("installed", member("installed"))};
        if (!platform::same_path(read.installed, driver_folder(rules_.drivers.front().name)))
            refuse_foreign_entry("驱动目录", path_text(read.installed));
        for (const Json& folder : array("aside", member("aside"))) read.aside.push_back(aside(folder));
        const std::vector<KeptFile> kept = kept_originals();
        for (const Json& file : array("files", member("files"))) {
            SavedFile saved = saved_file(file);
            const auto copy = std::ranges::find_if(kept, [&](const KeptFile& one) { return one.path == saved.path; });
            if (copy == kept.end() || copy->lost) {
                failures.push_back(texts.file_not_restored(saved.path) + "恢复目录中没有它的副本");
                continue;
            }
            saved.bytes = copy->bytes();
            read.files.push_back(std::move(saved));
        }
        if (const Json& snapshot = member("registrations"); !snapshot.is_null()) {
            RegistrationSnapshot& taken = read.registrations.emplace();
            for (const Json& entry : array("registrations", snapshot)) taken.entries.push_back(registration(entry));
        }
        if (const Json* removed = journal_.entries().find("new_driver_removed")) {
            if (!removed->if_bool()) refuse_entry("new_driver_removed");
            read.new_driver_removed = *removed->if_bool();
        }
        if (const Json* identity = journal_.entries().find("new_driver")) {
            read.new_driver =
                identity->if_text() ? platform::EntryIdentity::from_text(*identity->if_text()) : std::nullopt;
            if (!read.new_driver) refuse_entry("new_driver");
        }
        return read;
    }

private:
    /// Through the held folder of the swap: none where it kept no folder of originals; a link there is refused.
    std::vector<KeptFile> kept_originals() const {
        std::optional<platform::HeldFolder> originals;
        try {
            originals.emplace(journal_.held().folder("originals"));
        } catch (const OsError& error) {
            if (!error.is_not_found()) throw;
            return {};
        }
        return read_kept_originals(*originals);
    }

    [[noreturn]] static void refuse_entry(std::string_view key) {
        throw ControllerDeploymentError(fmt::format("操作日志的条目 {} 无效", key));
    }

    const Json& member(std::string_view key) const {
        const Json* found = journal_.entries().find(key);
        if (!found) refuse_entry(key);
        return *found;
    }

    static const JsonArray& array(std::string_view key, const Json& value) {
        if (!value.if_array()) refuse_entry(key);
        return *value.if_array();
    }

    static Path text_path(std::string_view key, const Json& value) {
        if (!value.if_text() || value.if_text()->empty()) refuse_entry(key);
        return path_from(*value.if_text());
    }

    Path driver_folder(std::string_view name) const { return bounds_.drivers_root / path_from(name); }

    bool is_managed_folder(const Path& folder) const {
        return std::ranges::any_of(rules_.drivers, [&](const ManagedDriver& driver) {
            return platform::same_path(folder, driver_folder(driver.name));
        });
    }

    MovedFolder aside(const Json& entry) const {
        if (!entry.if_object()) refuse_entry("aside");
        const Path installed = text_path("aside", entry.get("installed"));
        if (!is_managed_folder(installed)) refuse_foreign_entry("驱动目录", path_text(installed));
        const Json& backup = entry.get("backup");
        // A backup is the scratch folder's own entry, and never a link, which a rename would move into place.
        if (!backup.if_text() || !is_plain_name(*backup.if_text()) || is_link_in_scratch(*backup.if_text()))
            refuse_foreign_entry("备份目录", single_line_json(backup));
        return {.installed = installed, .backup = journal_.folder() / path_from(*backup.if_text())};
    }

    bool is_link_in_scratch(const std::string& name) const {
        try {
            return journal_.held().ownership_of(name).reached_otherwise;
        } catch (const OsError& error) {
            if (!error.is_not_found()) throw;
            return false;
        }
    }

    SavedFile saved_file(const Json& entry) const {
        if (!entry.if_object()) refuse_entry("files");
        SavedFile saved{.path = text_path("files", entry.get("path"))};
        if (!is_put_back_place(bounds_.files, saved.path)) refuse_foreign_entry("文件", path_text(saved.path));
        for (const Json& folder : array("missing_folders", entry.get("missing_folders"))) {
            const Path created = text_path("missing_folders", folder);
            if (!is_put_back_folder(bounds_.files, created, saved.path))
                refuse_foreign_entry("目录", path_text(created));
            saved.missing_folders.push_back(created);
        }
        return saved;
    }

    // Only the managed drivers' own folders are registered again, by the path that this run computes: a folder
    // elsewhere would have SteamVR load whatever lies there.
    RegistrationSnapshot::Entry registration(const Json& entry) const {
        if (!entry.if_object() || !entry.get("name").if_text()) refuse_entry("registrations");
        const std::string& name = *entry.get("name").if_text();
        if (std::ranges::none_of(rules_.drivers, [&](const ManagedDriver& driver) { return driver.name == name; }))
            refuse_foreign_entry("注册", name);
        RegistrationSnapshot::Entry taken{.name = name};
        for (const Json& folder : array("registrations", entry.get("folders"))) {
            const Path registered = text_path("registrations", folder);
            if (!same_location(registered, driver_folder(name))) refuse_foreign_entry("注册", path_text(registered));
            taken.folders.push_back(driver_folder(name));
        }
        return taken;
    }

    const OperationJournal& journal_;
    const SwapBounds& bounds_;
    const RegistrationRules& rules_;
};

}  // namespace

std::vector<std::string> undo_swap(FileSystem& files, const SwapTexts& texts, const SwapFolders& folders,
                                   const SwapProgress& progress, const std::vector<SavedFile>& originals,
                                   const std::optional<SwapRegistrations>& registrations,
                                   const std::function<void()>& new_driver_removed) {
    std::vector<Failure> failures;
    if (registrations) {
        for (const ManagedDriver& driver : registrations->rules.drivers) {
            attempt_registry(failures, fmt::format("清理 {} 注册失败: ", driver.shown_as),
                             [&] { remove_drivers_named(registrations->tool, driver.name); });
        }
    }
    attempt<OsError>(
        failures, "恢复驱动目录失败: ", [&] { restore_folders(files, texts, folders, progress, new_driver_removed); });
    for (const SavedFile& original : originals) {
        attempt<OsError>(failures, texts.file_not_restored(original.path), [&] { restore_saved(files, original); });
    }
    if (registrations) {
        for (const RegistrationSnapshot::Entry& entry : registrations->snapshot.entries) {
            for (const Path& folder : entry.folders) {
                attempt_registry(failures, fmt::format("恢复注册 {} 失败: ", path_text(folder)),
                                 [&] { add_driver(registrations->tool, folder); });
            }
        }
        forgive_unneeded_registry_refusals(failures, *registrations);
    }
    std::vector<std::string> texts_of_failures;
    texts_of_failures.reserve(failures.size());
    for (Failure& failure : failures) texts_of_failures.push_back(std::move(failure.text));
    return texts_of_failures;
}

std::vector<std::string> undo_swap(FileSystem& files, const SwapTexts& texts, const Path& drivers_root,
                                   const SwapProgress& progress, const std::vector<SavedFile>& originals,
                                   const std::optional<SwapRegistrations>& registrations) {
    const platform::HeldFolder drivers = platform::held_without_links(platform::resolve(drivers_root));
    std::optional<platform::HeldFolder> scratch;
    for (const MovedFolder& moved : progress.moved) {
        const Path folder = platform::resolve(moved.backup.parent_path());
        if (!scratch && platform::is_folder(folder)) scratch.emplace(platform::held_without_links(folder));
        if (scratch && !platform::same_path(scratch->path(), folder))
            throw ControllerDeploymentError(fmt::format("{}{}", texts.outside_boundary, path_text(moved.backup)));
    }
    // Known by its path alone, the new driver is no folder that this process made: it goes without being moved.
    return undo_swap(files, texts, {.drivers = drivers, .scratch = scratch ? &*scratch : nullptr}, progress, originals,
                     registrations);
}

void remove_tree_inside(FileSystem& files, const Path& path, const Path& allowed_parent, std::string_view refusal) {
    const Path parent = platform::resolve(allowed_parent);
    // Held before the path is judged, and all below it reached through that hold from then on: a folder exchanged for
    // one on the way by name loses nothing.
    std::optional<platform::HeldFolder> walked;
    if (platform::is_folder(parent)) walked.emplace(platform::held_without_links(parent));
    const Path resolved = platform::resolve(path);
    const std::optional<std::vector<std::string>> names =
        platform::is_inside(resolved, parent) ? platform::names_below(resolved, parent) : std::nullopt;
    if (platform::same_path(resolved, parent) || !names)
        throw ControllerDeploymentError(fmt::format("{}{}", refusal, path_text(resolved)));
    if (!walked) return;
    for (std::size_t level = 0; level + 1 < names->size(); ++level) {
        try {
            walked = walked->folder((*names)[level]);
        } catch (const OsError& error) {
            if (error.is_not_found()) return;
            throw;
        }
    }
    platform::remove_tree_in(files, *walked, names->back());
}

platform::HeldFolder held_drivers_folder(FileSystem& files, const Path& drivers_root) {
    files.create_folders(drivers_root);
    return platform::held_without_links(platform::resolve(drivers_root));
}

std::optional<platform::HeldFolder> held_driver_if_present(const platform::HeldFolder& drivers, std::string_view name) {
    try {
        return drivers.folder(name);
    } catch (const OsError& error) {
        if (!error.is_not_found()) throw;
        return std::nullopt;
    }
}

FirstLook first_look(const std::optional<platform::HeldFolder>& held) {
    return {.found = held ? std::optional(held->identity()) : std::nullopt};
}

DriverSwap::DriverSwap(FileSystem& files, const SwapTexts& texts, const Path& drivers_root)
    : DriverSwap(files, texts, held_drivers_folder(files, drivers_root)) {}

DriverSwap::DriverSwap(FileSystem& files, const SwapTexts& texts, platform::HeldFolder drivers)
    : files_(files),
      texts_(texts),
      drivers_root_(drivers.path()),
      drivers_(std::move(drivers)),
      scratch_(files, drivers_, texts.scratch_prefix, texts.operation) {}

DriverSwap::~DriverSwap() {
    if (committed_ || (mutation_started_ && !rolled_back_)) return;
    // All is back in place: the folder may go, even where the journal cannot say so first.
    if (mutation_started_) platform::succeeds([&] { scratch_.journal().record(files_, OperationState::undone); });
    platform::succeeds([&] { remove_scratch(std::nullopt); });
}

void DriverSwap::stage_copy(const Path& source) {
    copy_tree_into(files_, platform::resolve(source), scratch_.journal().held(), file_name(staging()));
}

std::string DriverSwap::name_in_drivers(const Path& folder) const {
    return name_directly_in(drivers_root_, folder, texts_.outside_boundary);
}

Path DriverSwap::install(const SwapPlan& plan) {
    remember(plan.files);
    record_changing(plan);
    mutation_started_ = true;
    SwapProgress progress{.installed = plan.installed};
    try {
        change(plan, progress);
    } catch (...) {
        fail(plan, progress);
    }
    committed_ = true;
    // The previous drivers are in there. Undoing from a half-removed copy would be no rollback: what is left stays,
    // marked as committed. Should even that mark fail, the journal goes, and the next run refuses naming the folder
    // rather than undo a change that stands.
    platform::succeeds([&] { remove_scratch(OperationState::committed); });
    return platform::resolve(plan.installed);
}

// Each existing file is also copied into the scratch folder, which the error of an incomplete rollback names.
void DriverSwap::remember(const std::vector<Path>& paths) {
    if (paths.empty()) return;
    const platform::HeldFolder& scratch = scratch_.journal().held();
    // Private from its birth, as the copies in it are then.
    files_.create_folder_in(scratch, "originals", platform::NewFolder::private_to_user);
    const platform::HeldFolder originals = scratch.folder("originals");
    KeptOriginals kept(originals);
    std::unordered_set<std::string> seen;
    for (const Path& path : paths) {
        if (!seen.insert(platform::path_key(path)).second) continue;
        SavedFile& original = originals_.emplace_back(path, bytes_if_present(files_, path));
        if (!original.bytes) original.missing_folders = platform::missing_folders(path.parent_path());
        kept.keep(files_, path, original.bytes);
    }
    kept.write_index(files_);
}

// A driver folder moved aside keeps the rights that it had among the drivers, which others may be given: the
// recovery knows it by its identity, which the move keeps.
void DriverSwap::record_changing(const SwapPlan& plan) {
    JsonObject entries = swap_journal_entries(plan, originals_);
    entries.set("new_driver", scratch_.journal().held().identity_of(file_name(staging())).text());
    for (const AsideFolder& aside : plan.aside) {
        try {
            // The folder judged is the one to carry back: any other at its name is refused before it moves.
            const std::optional<platform::EntryIdentity> judged = aside.judged ? aside.judged->found : std::nullopt;
            scratch_.journal().carry(
                aside.backup_name, judged ? *judged : drivers_.identity_of(name_in_drivers(aside.installed)), entries);
        } catch (const OsError& error) {
            // What is not there is not moved.
            if (!error.is_not_found()) throw;
        }
    }
    scratch_.journal().record(files_, OperationState::changing, entries);
}

void DriverSwap::change(const SwapPlan& plan, SwapProgress& progress) {
    const SwapFolders held = folders();
    progress.new_driver = held.scratch->identity_of(file_name(staging()));
    if (plan.registrations) unregister_snapshot(plan.registrations->tool, plan.registrations->snapshot);
    for (const AsideFolder& aside : plan.aside) {
        const std::string name = name_in_drivers(aside.installed);
        if (!holds_entry(drivers_, name)) continue;
        refuse_unjudged(aside, name);
        files_.replace_in(drivers_, name, *held.scratch, aside.backup_name);
        progress.moved.push_back({.installed = aside.installed, .backup = scratch() / path_from(aside.backup_name)});
        // Another folder exchanged for it by name since its identity was recorded is moved back by the undo.
        if (held.scratch->identity_of(aside.backup_name) != scratch_.journal().carried(aside.backup_name))
            throw OsError(fmt::format("{} 已不是本操作判断过的驱动目录", path_text(aside.installed)));
    }
    files_.replace_in(*held.scratch, file_name(staging()), drivers_, name_in_drivers(plan.installed));
    progress.new_installed = true;
    // Staged in the private scratch folder, it would otherwise stay readable only by whoever made it: after an
    // elevated run, not by the user whose SteamVR loads it.
    drivers_.inherit_access(name_in_drivers(plan.installed));
    plan.write_files(files_);
    if (plan.registrations) {
        add_driver(plan.registrations->tool, plan.installed);
        verify_registration(plan.registrations->tool, plan.registrations->rules, plan.installed);
    }
}

void DriverSwap::refuse_unjudged(const AsideFolder& aside, std::string_view name) const {
    if (!aside.judged) return;
    if (aside.judged->found && drivers_.identity_of(name) == *aside.judged->found) return;
    throw OsError(fmt::format("{} 已不是本操作开始时判断过的驱动目录，未移动它", path_text(aside.installed)));
}

void DriverSwap::fail(const SwapPlan& plan, const SwapProgress& progress) {
    const std::exception_ptr error = std::current_exception();
    // Should the rollback itself throw, that error goes in place of this one, and the scratch folder stays.
    const std::vector<std::string> failures =
        undo_swap(files_, texts_, folders(), progress, originals_, plan.registrations,
                  [&] { scratch_.journal().record(files_, OperationState::changing, {{"new_driver_removed", true}}); });
    if (failures.empty()) {
        rolled_back_ = true;
        std::rethrow_exception(error);
    }
    throw_incomplete_rollback(error, texts_.incomplete_rollback, scratch(), failures);
}

void DriverSwap::remove_scratch(std::optional<OperationState> final_state) { scratch_.remove(files_, final_state); }

std::vector<std::string> undo_stranded_swap(FileSystem& files, const SwapTexts& texts, const RegistrationRules& rules,
                                            const Vrpathreg& tool, const SwapBounds& bounds,
                                            const platform::HeldFolder& drivers, OperationJournal& journal) {
    std::vector<std::string> failures;
    const SwapJournal read = SwapJournalReader(journal, bounds, rules).read(texts, failures);
    // An undo that cannot be whole is not begun.
    if (!failures.empty()) return failures;
    // The scratch folder is reached through the one that was judged, which lies in no other root.
    std::vector<Path> roots{bounds.drivers_root, journal.folder()};
    for (const PutBackPlace& place : bounds.files) roots.push_back(place.folder);
    ConfinedFiles confined(files, std::move(roots), LinkedRoots::moved_by_the_user);
    std::vector<Path> written;
    written.reserve(read.files.size());
    for (const SavedFile& file : read.files) written.push_back(file.path);
    // Before anything else is written, so that what this process writes is its own.
    remove_stranded_temporaries(confined, written, journal);
    journal.record(confined, OperationState::changing);

    const platform::HeldFolder& scratch = journal.held();
    SwapProgress progress{.installed = read.installed,
                          .new_installed = !holds_entry(scratch, "staging") && !read.new_driver_removed,
                          .new_driver = read.new_driver};
    for (const MovedFolder& folder : read.aside) {
        if (holds_entry(scratch, file_name(folder.backup))) progress.moved.push_back(folder);
    }
    std::optional<SwapRegistrations> registrations;
    if (read.registrations) registrations.emplace(tool, rules, *read.registrations);
    return undo_swap(confined, texts, {.drivers = drivers, .scratch = &scratch}, progress, read.files, registrations,
                     [&] { journal.record(confined, OperationState::changing, {{"new_driver_removed", true}}); });
}

}  // namespace kivrel
