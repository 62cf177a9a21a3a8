// The folder in which an operation keeps what it needs to undo its changes, and the journal that says how far it
// came. The operation holds a lock on a file inside for as long as the folder lives, and the system lets go of that
// lock when the process ends, however it ends. So the next operation that touches the same tree tells a live
// operation's folder, which it never touches, from one that a process left behind when it died, whose undo it
// finishes before doing anything else.
//
// The journal is replaced whole, in one step, before each step that a crash could strand: the operation, the
// processes that worked on it, the state it reached and what undoing it needs.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/held_folder.h"
#include "support/json.h"
#include "support/names.h"

namespace kivrel {

/// How far an operation came.
enum class OperationState {
    /// Nothing outside the folder has changed yet: what is in it can simply go.
    preparing,
    /// Changes outside may have begun: they are undone from what the folder keeps.
    changing,
    /// The change stands, or was wholly undone: what is in the folder can go.
    committed,
    undone,
};

/// The journal's texts for the states, which journals left by earlier runs hold.
constexpr auto names(OperationState) {
    return std::to_array<std::string_view>({"preparing", "changing", "committed", "undone"});
}

class OperationJournal {
public:
    OperationJournal(Path folder, JsonObject entries) : folder_(std::move(folder)), entries_(std::move(entries)) {}
    /// One that is written through `held`, which must outlive it.
    OperationJournal(const platform::HeldFolder& held, JsonObject entries)
        : folder_(held.path()), held_(&held), entries_(std::move(entries)) {}

    /// Where the folder lies, by its name in the folder of its operation.
    const Path& folder() const { return folder_; }
    /// The folder itself, for a journal written through it: what is moved into or out of the folder, written there or
    /// removed, goes through this hold, never by `folder()`.
    const platform::HeldFolder& held() const;
    const JsonObject& entries() const { return entries_; }
    /// Nothing for a journal without a state, or with one that is not known.
    std::optional<OperationState> state() const;

    /// Whether the journal holds `key`: a journal of an earlier version may record less.
    bool holds(std::string_view key) const { return entries_.find(key) != nullptr; }
    /// The identity that the operation recorded of the entry of that name in its folder, which it moves in from a tree
    /// of the player's and only carries back; nothing for what it made there itself, and in a journal of an earlier
    /// version, which recorded no identities.
    std::optional<platform::EntryIdentity> carried(std::string_view name) const;
    /// Adds to `changes`, which the next `record` writes, that the entry which is to be moved into the folder as
    /// `name` is the one of that identity: taken of the entry before it is moved, so that a kill right after the move
    /// leaves it explained. A recovery carries it back only if it is that very entry.
    void carry(std::string_view name, const platform::EntryIdentity& identity, JsonObject& changes) const;

    /// A folder that the operation recorded of where it writes, nothing where it recorded null or nothing. One that
    /// is no absolute path is refused with ControllerDeploymentError.
    std::optional<Path> recorded_folder(std::string_view key) const;

    /// Sets the state, and the given entries, and replaces the journal on the disk in one step, through the held
    /// folder. This process is added to those that worked on it, whose temporary files a recovery
    /// looks for.
    void record(platform::FileSystem& files, OperationState state, const JsonObject& changes = {});

private:
    Path folder_;
    const platform::HeldFolder* held_ = nullptr;
    JsonObject entries_;
};

/// A new folder named `prefix` and a random suffix in `parent`, held by this operation until it is removed or the
/// process ends. Its journal says "preparing" from the start. It is private from the start (`platform::make_private`),
/// and so is each journal written: others may write in `parent`, so a recovery trusts a folder only by who owns it.
class OperationFolder {
public:
    /// `recorded` joins the first journal: what the operation records of where it writes, for its recovery.
    OperationFolder(platform::FileSystem& files, const Path& parent, std::string_view prefix,
                    std::string_view operation, const JsonObject& recorded = {});
    /// The same in a folder that the operation holds already, which it made through that hold.
    OperationFolder(platform::FileSystem& files, const platform::HeldFolder& parent, std::string_view prefix,
                    std::string_view operation, const JsonObject& recorded = {});
    /// Its journal is written through the folder that it holds.
    OperationFolder(const OperationFolder&) = delete;
    OperationFolder& operator=(const OperationFolder&) = delete;

    const Path& path() const { return journal_.folder(); }
    OperationJournal& journal() { return journal_; }
    const OperationJournal& journal() const { return journal_; }

    /// Records the state, if given, which needs no undo; then lets go and removes the folder with all in it.
    /// Throws OsError.
    void remove(platform::FileSystem& files, std::optional<OperationState> final_state);

private:
    /// Where "committed" cannot be recorded, the journal goes. Throws OsError when that fails too.
    void record_committed(platform::FileSystem& files);

    OperationJournal journal_;
    /// Held for as long as the folder: it goes from there.
    platform::HeldFolder parent_;
    /// Both go with `remove`.
    std::optional<platform::HeldFolder> held_;
    std::optional<platform::FileLock> lock_;
};

/// A folder that an operation left when its process ended before it did, held now by the caller.
struct StrandedFolder {
    /// Its name, for messages.
    Path path;
    /// The folder that it lies in, held: it goes from there by its name.
    platform::HeldFolder parent;
    /// The folder itself, as it was judged, or as its operation made it; nothing once it is let go.
    std::optional<platform::HeldFolder> held;
    /// Nothing for a folder that holds no lock file.
    std::optional<platform::FileLock> lock;
    /// Nothing where none was written, or it cannot be read.
    std::optional<OperationJournal> journal;
};

/// What is in the folder, for the refusal that names it: each entry's name, the folders with a slash.
std::string folder_listing(const Path& folder);

/// Removes a stranded folder whose undo is complete: all that is in it, through the held folder, then the lock and
/// the folder.
void remove_stranded(platform::FileSystem& files, StrandedFolder& stranded);

/// The temporary files that a writer in one of `processes` made beside each of `paths` and left when it died.
void remove_stranded_temporaries(platform::FileSystem& files, const std::vector<Path>& paths,
                                 const OperationJournal& journal);

/// What the player can do about a refused folder, given its path: a sentence for the refusal, or nothing.
using StrandedAdvice = std::function<std::string(const Path& folder)>;

/// Finishes what each folder of `prefix` in `parent` that a dead process left needs: `undo`, which gives a text for
/// each thing that it could not put back, for one whose journal says that a change had begun, and then removing
/// it. A folder that a live operation holds is left alone, and an empty one, which a process made and died before it
/// could hold it, is removed at once. Where the undo is incomplete, or the folder holds what no journal explains
/// (as one without a lock file, which cannot be told from a live one of another kind), refuses with
/// `refuse_stranded` before this operation changes anything of its own. So it does, touching nothing, for a folder
/// that it may not trust: one that, or whose entry, is owned by another user than this one or an administrator, or
/// that another may change (`platform::is_trusted`). Each folder is opened once, never through a link, and judged
/// by what is held before its journal is read; the undo is given the journal of that folder, reached through it.
/// A folder that only an administrator may read passes on the system's refusal of its reading, an OsError for lack
/// of rights.
void recover_stranded(platform::FileSystem& files, const Path& parent, std::string_view prefix,
                      const std::function<std::vector<std::string>(OperationJournal&)>& undo,
                      const StrandedAdvice& advice = {});
/// The same in a folder that the caller holds: each stranded folder is opened through it.
void recover_stranded(platform::FileSystem& files, const platform::HeldFolder& parent, std::string_view prefix,
                      const std::function<std::vector<std::string>(OperationJournal&)>& undo,
                      const StrandedAdvice& advice = {});

/// Throws ControllerDeploymentError: an interrupted operation whose folder could not be put back, with what is in it,
/// the failures and, where given, what the player can do. Nothing more is changed by the refusing operation.
[[noreturn]] void refuse_stranded(const Path& folder, const std::vector<std::string>& failures,
                                  const StrandedAdvice& advice = {});

}  // namespace kivrel
