#include "presets/driver/driver_swap.h"

#include <fmt/format.h>

#include <exception>
#include <ranges>
#include <unordered_set>

#include "presets/deployment_error.h"
#include "presets/library/file_transaction.h"
#include "presets/library/kept_originals.h"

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

void copy_tree(FileSystem& files, const Path& source, const Path& destination) {
    files.create_folder(destination);
    for (const Path& child : platform::list_folder(source)) {
        const Path target = destination / child.filename();
        if (platform::is_folder(child)) {
            copy_tree(files, child, target);
        } else {
            files.copy(child, target);
        }
    }
}

void restore_saved(FileSystem& files, const SavedFile& saved) {
    restore_file(files, saved.path, saved.bytes);
    for (const Path& folder : std::views::reverse(saved.missing_folders)) files.remove(folder);
}

void restore_folders(FileSystem& files, const SwapTexts& texts, const Path& drivers_root, const SwapProgress& progress,
                     const std::function<void()>& new_driver_removed) {
    if (progress.new_installed && platform::exists(progress.installed)) {
        remove_tree_inside(files, progress.installed, drivers_root, texts.outside_boundary);
    }
    if (progress.new_installed && new_driver_removed) new_driver_removed();
    for (const MovedFolder& folder : progress.moved) {
        if (platform::exists(folder.backup)) files.replace(folder.backup, folder.installed);
    }
}

JsonArray path_texts(const std::vector<Path>& paths) {
    JsonArray texts;
    for (const Path& path : paths) texts.emplace_back(path_text(path));
    return texts;
}

std::vector<Path> paths_of(const Json& texts) {
    std::vector<Path> paths;
    if (const JsonArray* array = texts.if_array()) {
        for (const Json& text : *array) {
            if (text.if_text()) paths.push_back(path_from(*text.if_text()));
        }
    }
    return paths;
}

/// What undoing a swap needs besides the copies of its files: where its folders go and were put, which folders a
/// new file creates, and the registrations as they were.
JsonObject undo_entries(const SwapPlan& plan, const std::vector<SavedFile>& originals) {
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
    return {{"installed", path_text(plan.installed)},
            {"aside", std::move(aside)},
            {"files", std::move(saved)},
            {"registrations", std::move(registrations)},
            {"new_driver_removed", false}};
}

/// The files as the scratch folder keeps them, each with the folders that its new version created. A copy that
/// the index names but that is gone is left out and counted as a failure.
std::vector<SavedFile> kept_files(const Path& scratch, const JsonObject& journal, const SwapTexts& texts,
                                  std::vector<std::string>& failures) {
    std::vector<SavedFile> saved;
    const Json* listed = journal.find("files");
    if (!listed || !listed->if_array()) return saved;
    const std::vector<KeptFile> kept = read_kept_originals(scratch / "originals");
    for (const Json& entry : *listed->if_array()) {
        const Path path = path_from(entry.text_of("path"));
        const auto copy = std::ranges::find_if(kept, [&](const KeptFile& file) { return file.path == path; });
        if (copy == kept.end() || copy->lost) {
            failures.push_back(texts.file_not_restored(path) + "恢复目录中没有它的副本");
            continue;
        }
        saved.push_back(
            {.path = path, .bytes = copy->bytes, .missing_folders = paths_of(entry.get("missing_folders"))});
    }
    return saved;
}

}  // namespace

std::vector<std::string> undo_swap(FileSystem& files, const SwapTexts& texts, const Path& drivers_root,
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
    attempt<OsError>(failures, "恢复驱动目录失败: ", [&] {
        restore_folders(files, texts, drivers_root, progress, new_driver_removed);
    });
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

void remove_tree_inside(FileSystem& files, const Path& path, const Path& allowed_parent, std::string_view refusal) {
    const Path resolved = platform::resolve(path);
    const Path parent = platform::resolve(allowed_parent);
    if (platform::same_path(resolved, parent) || !platform::is_inside(resolved, parent)) {
        throw ControllerDeploymentError(fmt::format("{}{}", refusal, path_text(resolved)));
    }
    if (platform::exists(resolved) || platform::is_link(resolved)) files.remove_tree(resolved);
}

DriverSwap::DriverSwap(FileSystem& files, const SwapTexts& texts, Path drivers_root)
    : files_(files),
      texts_(texts),
      drivers_root_(std::move(drivers_root)),
      scratch_(files, drivers_root_, texts.scratch_prefix, texts.operation) {}

DriverSwap::~DriverSwap() {
    if (committed_ || (mutation_started_ && !rolled_back_)) return;
    // All is back in place: the folder may go, even where the journal cannot say so first.
    if (mutation_started_) platform::succeeds([&] { scratch_.journal().record(files_, OperationState::undone); });
    platform::succeeds([&] { remove_scratch(std::nullopt); });
}

void DriverSwap::stage_copy(const Path& source) { copy_tree(files_, platform::resolve(source), staging()); }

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
    files_.create_folder(scratch() / "originals");
    KeptOriginals kept(scratch() / "originals");
    std::unordered_set<std::string> seen;
    for (const Path& path : paths) {
        if (!seen.insert(platform::path_key(path)).second) continue;
        SavedFile& original = originals_.emplace_back(path, bytes_if_present(path));
        if (!original.bytes) original.missing_folders = platform::missing_folders(path.parent_path());
        kept.keep(files_, path, original.bytes);
    }
    kept.write_index(files_);
}

void DriverSwap::record_changing(const SwapPlan& plan) {
    scratch_.journal().record(files_, OperationState::changing, undo_entries(plan, originals_));
}

void DriverSwap::change(const SwapPlan& plan, SwapProgress& progress) {
    if (plan.registrations) unregister_snapshot(plan.registrations->tool, plan.registrations->snapshot);
    for (const AsideFolder& aside : plan.aside) {
        if (!platform::exists(aside.installed)) continue;
        const Path backup = scratch() / path_from(aside.backup_name);
        files_.replace(aside.installed, backup);
        progress.moved.push_back({.installed = aside.installed, .backup = backup});
    }
    files_.replace(staging(), plan.installed);
    progress.new_installed = true;
    plan.write_files(files_);
    if (plan.registrations) {
        add_driver(plan.registrations->tool, plan.installed);
        verify_registration(plan.registrations->tool, plan.registrations->rules, plan.installed);
    }
}

void DriverSwap::fail(const SwapPlan& plan, const SwapProgress& progress) {
    const std::exception_ptr error = std::current_exception();
    // Should the rollback itself throw, that error goes in place of this one, and the scratch folder stays.
    const std::vector<std::string> failures =
        undo_swap(files_, texts_, drivers_root_, progress, originals_, plan.registrations,
                  [&] { scratch_.journal().record(files_, OperationState::changing, {{"new_driver_removed", true}}); });
    if (failures.empty()) {
        rolled_back_ = true;
        std::rethrow_exception(error);
    }
    throw_incomplete_rollback(error, texts_.incomplete_rollback, scratch(), failures);
}

void DriverSwap::remove_scratch(std::optional<OperationState> final_state) {
    if (platform::exists(scratch())) scratch_.remove(files_, final_state);
}

std::vector<std::string> undo_stranded_swap(FileSystem& files, const SwapTexts& texts, const RegistrationRules& rules,
                                            const Vrpathreg& tool, OperationJournal& journal) {
    const JsonObject& entries = journal.entries();
    const Path& scratch = journal.folder();
    std::vector<std::string> failures;
    std::vector<SavedFile> originals = kept_files(scratch, entries, texts, failures);
    // An undo that cannot be whole is not begun.
    if (!failures.empty()) return failures;
    std::vector<Path> written;
    written.reserve(originals.size());
    for (const SavedFile& file : originals) written.push_back(file.path);
    // Before anything else is written, so that what this process writes is its own.
    remove_stranded_temporaries(files, written, journal);
    journal.record(files, OperationState::changing);

    const Json* removed = entries.find("new_driver_removed");
    SwapProgress progress{.installed = path_from(Json(entries).text_of("installed"))};
    progress.new_installed = !platform::exists(scratch / "staging") && !(removed && *removed == Json(true));
    if (const JsonArray* aside = entries.find("aside") ? entries.find("aside")->if_array() : nullptr) {
        for (const Json& folder : *aside) {
            const Path backup = scratch / path_from(folder.text_of("backup"));
            if (platform::exists(backup)) progress.moved.push_back({path_from(folder.text_of("installed")), backup});
        }
    }
    std::optional<SwapRegistrations> registrations;
    if (const JsonArray* snapshot =
            entries.find("registrations") ? entries.find("registrations")->if_array() : nullptr) {
        RegistrationSnapshot taken;
        for (const Json& entry : *snapshot)
            taken.entries.push_back({entry.text_of("name"), paths_of(entry.get("folders"))});
        registrations.emplace(tool, rules, std::move(taken));
    }
    return undo_swap(files, texts, scratch.parent_path(), progress, originals, registrations,
                     [&] { journal.record(files, OperationState::changing, {{"new_driver_removed", true}}); });
}

}  // namespace kivrel
