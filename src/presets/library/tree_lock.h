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
/// A lock file that cannot be held as one, a link or a file that another user made unopenable, is no run's of ours:
/// it is removed, never followed, and a new one made in its place. Where it cannot be removed, the run refuses.
class TreeLock {
public:
    /// Waits at most `wait` for another's hold to end. Throws ControllerDeploymentError "另一个操作正在进行中…",
    /// naming the folder, when it does not, or one naming a lock file that is unusable, and OsError where the folder
    /// cannot be made.
    explicit TreeLock(const Path& folder, std::chrono::milliseconds wait = default_tree_lock_wait);
    TreeLock(TreeLock&& other) noexcept;
    TreeLock& operator=(TreeLock&&) = delete;
    TreeLock(const TreeLock&) = delete;
    TreeLock& operator=(const TreeLock&) = delete;
    ~TreeLock();

private:
    void make_folders(const Path& folder);
    void remove_made_folders() noexcept;
    /// The lock, or nothing while another holds it.
    std::optional<platform::FileLock> try_hold(const Path& file, bool& replaced);

    /// The folders that this run made, the deepest last.
    std::vector<Path> made_;
    std::optional<platform::FileLock> lock_;
};

}  // namespace kivrel
