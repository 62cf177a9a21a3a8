// One operation at a time on a tree that several runs may change: SteamVR's "drivers" folder, whose driver the
// self-check, the conversion and the deployment change, directly or from the elevated copy, and a preset library.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/file_lock.h"
#include "platform/files.h"

namespace kivrel {

/// How long a run waits for another's operation on the same tree before it refuses: as long as a vrpathreg run may
/// take, which is the longest step of a driver operation.
inline constexpr std::chrono::milliseconds default_tree_lock_wait = std::chrono::seconds(30);

/// The lock file, beside the folders in which the tree's operations keep their undo.
inline constexpr std::string_view tree_lock_name = ".kivrels-lock";

/// Held by an operation from before it looks for what interrupted ones left until its end, so that no run finishes
/// an undo that another is redoing, or writes over what another has just written. The system lets go of it when its
/// process ends, however it ends; the file lies in the tree only while a run holds it, or where one died.
///
/// A folder that is missing is made first, with those above it, and goes again at the end if it is still empty
/// then: a new library holds nothing of the run that made it unless that run wrote something there. The lock, its
/// file and the folders made for it are no part of the operation's changes, which its undo puts back: they are
/// written directly, never through the operation's file system.
///
/// The lock file is private to the user whose run made it, so that no other user can open it and hold it. The runs
/// of ours are those of this user and of the administrators, whose elevated copy runs for the user. What lies in
/// the lock's place and is no run's of ours is never waited for: a link, a folder, a FIFO or a file that another
/// user owns. It is removed, never followed, and a new one made in its place; where it cannot be removed, the run
/// refuses, naming its owner. A lock file of ours that others may open, as versions before this one made it, may
/// be held by another user: it is replaced too, except where it cannot be removed, as on Windows while a process
/// holds it open, when it is waited for. One of ours that this user cannot open may be held by the elevated copy:
/// it is waited for where this user may remove it once no one holds it, and the refusal at the end of the wait
/// says so; on Windows, where no held file can be removed, one that goes was held by no one. Where this user may
/// not remove it, only an administrator can end its hold: the run fails at once with the permission error that
/// making the lock in a folder that this user may not change gives, the host's cue for the elevated copy.
///
/// On a file system that takes no writes no run can change the tree: a run goes on there without the lock, and
/// fails only at a write that it needs.
class TreeLock {
public:
    /// Waits at most `wait` for another's hold to end. Throws ControllerDeploymentError "另一个操作正在进行中…",
    /// naming the folder, when it does not, or one naming a lock file that is no run's of ours and stays; OsError
    /// where the folder or the file cannot be made, and a permission error where a lock file of ours that this
    /// user can neither open nor remove is in the way.
    explicit TreeLock(const Path& folder, std::chrono::milliseconds wait = default_tree_lock_wait);
    /// The lock at once, or nothing while another run holds it. Throws as the constructor does.
    static std::optional<TreeLock> if_free(const Path& folder);

    TreeLock(TreeLock&& other) noexcept;
    TreeLock& operator=(TreeLock&&) = delete;
    TreeLock(const TreeLock&) = delete;
    TreeLock& operator=(const TreeLock&) = delete;
    ~TreeLock();

private:
    /// What one look at the lock's place came to: the lock had, or not needed; another look at once; or a wait,
    /// for a run of ours that holds it or for a lock file of ours that this user cannot open.
    enum class Step { done, look_again, held_by_a_run, sealed };

    TreeLock() = default;

    /// `done`, or what stood in the way when `wait` ran out.
    Step hold(const Path& folder, std::chrono::milliseconds wait);
    /// `replaced` tells whether this run has already removed a lock file that was no run's of ours: one found in
    /// its place again is refused, so that another user who makes them as fast as they go cannot keep the run
    /// looking.
    Step step(const Path& file, bool& replaced);
    Step create(const Path& file);
    void make_folders(const Path& folder);
    void remove_made_folders() noexcept;

    /// The folders that this run made, the deepest last.
    std::vector<Path> made_;
    std::optional<platform::FileLock> lock_;
};

}  // namespace kivrel
