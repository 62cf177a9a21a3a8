// Replacing the installed driver folder by a staged one, with the files and registrations that go with it, all or
// nothing. The scratch folder lies beside the driver folders, so that every move is a rename.
//
// The owner stages the new driver inside the scratch folder first; nothing outside it changes until `install`.
// From then on a failure is undone: registrations cleared and put back, folders moved back, files restored. Every
// undo action that fails is collected, and then the scratch folder stays with the saved copies and is named in the
// error; but a change to the registry that was refused for lack of rights counts as undone where the registry
// holds the snapshot again, so that the missing rights reach the caller. Once the new registration is verified the work
// is committed, and a scratch folder that cannot be removed is only left behind.
//
// The scratch folder is an operation folder: held while the swap lives, with a journal that says, before the first
// change, what undoing needs. A swap whose process died is undone by the next operation on the same drivers folder
// (`undo_stranded_swap`), from that journal and from what it finds: the staged driver still in the scratch folder
// was never moved in, and a backup found there was moved aside.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/held_folder.h"
#include "presets/driver/registration_snapshot.h"
#include "presets/library/operation_folder.h"
#include "presets/library/put_back_places.h"

namespace kivrel {

/// How one operation names its scratch folder and words its failures.
struct SwapTexts {
    /// Of the scratch folder's name, before a random suffix.
    std::string_view scratch_prefix;
    /// As the journal names it.
    std::string_view operation;
    /// Between the failing step's text and the scratch folder, when the rollback is incomplete.
    std::string_view incomplete_rollback;
    /// Before the path of a folder that a removal refuses to touch.
    std::string_view outside_boundary;
    /// Before the error's text, for a file that could not be put back.
    std::string (*file_not_restored)(const Path& path);
};

/// What a run found at a driver folder's name when it first looked, through the drivers folder that it held from then
/// on: the folder, by its identity, or nothing.
struct FirstLook {
    std::optional<platform::EntryIdentity> found;
};

/// A driver folder that is moved into the scratch folder while the new one is installed.
struct AsideFolder {
    Path installed;
    /// Its name inside the scratch folder.
    std::string backup_name;
    /// Where given, the swap moves aside only the folder found then, and refuses any other entry at its name before
    /// it moves anything of it: another user who may write the drivers folder may have renamed another driver there.
    std::optional<FirstLook> judged = std::nullopt;
};

/// The registrations that the swap removes, replaces and verifies.
struct SwapRegistrations {
    const Vrpathreg& tool;
    const RegistrationRules& rules;
    RegistrationSnapshot snapshot;
};

struct SwapPlan {
    /// Where the staged driver goes.
    Path installed;
    /// The installed folder first, if it is moved aside at all.
    std::vector<AsideFolder> aside;
    /// Their contents are saved before the first change and put back on rollback.
    std::vector<Path> files;
    /// Writes `files` once the new driver is in place.
    std::function<void(platform::FileSystem&)> write_files;
    /// Without, no registration is touched.
    std::optional<SwapRegistrations> registrations;
    /// What the operation records in the journal of where it writes, which its recovery reads back.
    JsonObject recorded = {};
};

/// A file as it was before a swap changed it.
struct SavedFile {
    Path path;
    /// Nothing when there was no file.
    std::optional<std::string> bytes;
    /// The folders that writing a new file creates, outermost first: they go again with it.
    std::vector<Path> missing_folders = {};
};

/// A driver folder that a swap has moved aside.
struct MovedFolder {
    Path installed;
    Path backup;
};

/// How far a swap came before it failed.
struct SwapProgress {
    /// Where the staged driver goes, and whether it has gone there.
    Path installed;
    bool new_installed = false;
    std::vector<MovedFolder> moved;
    /// Which folder the staged driver is, as it was taken before it moved: an undo removes only that very folder.
    /// Nothing where it is not known, as in a journal of an earlier version.
    std::optional<platform::EntryIdentity> new_driver = std::nullopt;
};

/// The folders between which a swap moves drivers, each held from when the run judged it: every move, copy and
/// removal goes through these holds, so that a folder exchanged for one by name meanwhile is never touched.
struct SwapFolders {
    const platform::HeldFolder& drivers;
    /// Nothing where the undo has no scratch folder, as when nothing was moved aside.
    const platform::HeldFolder* scratch;
};

/// Puts back what a swap changed, in four steps that are each tried: the managed names unregistered, the new
/// driver folder removed and the moved ones renamed back, the files restored, and the snapshot's folders
/// registered again. Returns a text for each failure, in step order; none when all is back. A refusal to remove a
/// folder that does not lie directly in the drivers folder, or any other error that is no OsError in the folder and
/// file steps, ends the undo and passes on. `new_driver_removed`, where given, runs once the new driver folder is gone
/// and before any other is moved back: from then on no folder at its place is the new one. The new driver, where its
/// identity is known, is moved into the scratch folder and removed there only if it is that very folder.
std::vector<std::string> undo_swap(platform::FileSystem& files, const SwapTexts& texts, const SwapFolders& folders,
                                   const SwapProgress& progress, const std::vector<SavedFile>& originals,
                                   const std::optional<SwapRegistrations>& registrations,
                                   const std::function<void()>& new_driver_removed = {});
/// The same for a caller that names the folders: the drivers folder, and the one of the backups, are held from here.
std::vector<std::string> undo_swap(platform::FileSystem& files, const SwapTexts& texts, const Path& drivers_root,
                                   const SwapProgress& progress, const std::vector<SavedFile>& originals,
                                   const std::optional<SwapRegistrations>& registrations);

/// What a swap on one SteamVR folder may change, as the operation computes it itself.
struct SwapBounds {
    /// Where the managed drivers' folders lie, each named as the driver.
    Path drivers_root;
    /// Where the files that it writes lie.
    std::vector<PutBackPlace> files;
};

/// Finishes the undo of a swap whose process died, from its journal, with `rules` for the registrations that it
/// names, moving through `drivers`, the drivers folder of `bounds` as the recovery holds it, and the scratch folder
/// that the journal was read through. Returns a text for each thing that could not be put back. A journal that names
/// anything outside `bounds` is refused whole, with ControllerDeploymentError, before anything changes.
std::vector<std::string> undo_stranded_swap(platform::FileSystem& files, const SwapTexts& texts,
                                            const RegistrationRules& rules, const Vrpathreg& tool,
                                            const SwapBounds& bounds, const platform::HeldFolder& drivers,
                                            OperationJournal& journal);

/// Removes `path` with all that is in it, if it lies strictly inside `allowed_parent` once both are resolved, through
/// the folders that it holds from `allowed_parent`, held before `path` is judged, down (`platform::remove_tree_in`).
/// Otherwise throws ControllerDeploymentError: `refusal` followed by the resolved path.
void remove_tree_inside(platform::FileSystem& files, const Path& path, const Path& allowed_parent,
                        std::string_view refusal);

/// The drivers folder of that path, made where it is missing, and held without a link on the way.
platform::HeldFolder held_drivers_folder(platform::FileSystem& files, const Path& drivers_root);

/// The driver folder of that name directly in `drivers`, held from here, if there is one; a link there is refused.
std::optional<platform::HeldFolder> held_driver_if_present(const platform::HeldFolder& drivers, std::string_view name);

/// What is at that name in `drivers` now, as `AsideFolder::judged` takes it: a run's first look at a driver folder
/// that it may move aside, `held` its hold of that folder from `held_driver_if_present`.
FirstLook first_look(const std::optional<platform::HeldFolder>& held);

class DriverSwap {
public:
    /// Creates a new scratch folder in `drivers_root`, never taking over one that exists.
    DriverSwap(platform::FileSystem& files, const SwapTexts& texts, const Path& drivers_root);
    /// The same in the drivers folder that the caller holds from its first look at the drivers there
    /// (`held_drivers_folder`), so that the swap acts on the folder that it judged.
    DriverSwap(platform::FileSystem& files, const SwapTexts& texts, platform::HeldFolder drivers);
    DriverSwap(const DriverSwap&) = delete;
    DriverSwap& operator=(const DriverSwap&) = delete;
    /// Removes the scratch folder, unless a change began and was not fully undone.
    ~DriverSwap();

    const Path& scratch() const { return scratch_.path(); }
    /// The drivers folder, held from before the scratch folder was made in it.
    const platform::HeldFolder& drivers() const { return drivers_; }
    /// Where the owner builds the new driver; it does not exist at first.
    Path staging() const { return scratch() / "staging"; }

    /// Copies a driver folder into `staging()`, through the scratch folder's hold; the source's links are followed.
    void stage_copy(const Path& source);

    /// Saves the files, then makes every change of the plan, and returns the installed folder, resolved. A failure
    /// is undone and raised as it is; if the undoing is incomplete, as a ControllerDeploymentError that names the
    /// scratch folder, with the failure nested.
    Path install(const SwapPlan& plan);

private:
    void remember(const std::vector<Path>& paths);
    void record_changing(const SwapPlan& plan);
    void change(const SwapPlan& plan, SwapProgress& progress);
    [[noreturn]] void fail(const SwapPlan& plan, const SwapProgress& progress);
    void remove_scratch(std::optional<OperationState> final_state);
    SwapFolders folders() const { return {.drivers = drivers_, .scratch = &scratch_.journal().held()}; }
    /// The name of a driver folder directly in the drivers folder; any other is refused with the boundary's text.
    std::string name_in_drivers(const Path& folder) const;
    /// Refuses, before it moves, an entry at the folder's name that is not the one judged at the run's first look.
    void refuse_unjudged(const AsideFolder& aside, std::string_view name) const;

    platform::FileSystem& files_;
    const SwapTexts& texts_;
    Path drivers_root_;
    platform::HeldFolder drivers_;
    OperationFolder scratch_;
    std::vector<SavedFile> originals_;
    bool mutation_started_ = false;
    bool rolled_back_ = false;
    bool committed_ = false;
};

}  // namespace kivrel
