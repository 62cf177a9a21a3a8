// A lock on a file, which the system lets go when its holder ends, however it ends: killed, crashed or on purpose.
// An operation holds one for the life of the folder in which it keeps its undo, so that another finds out whether
// that folder is a live operation's or was left by one that is gone.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "platform/held_folder.h"
#include "support/errors.h"
#include "support/path.h"

namespace kivrel::platform {

class FileLock {
public:
    /// Creates the file, which must not be there yet, and holds it. It is private to this user (`make_private`), so
    /// that no other user can open it and hold it against this user's runs. Throws OsError: file_exists when it is
    /// there, or when another took it and removed it meanwhile, and on Windows while one is pending deletion.
    static FileLock create(const Path& file) { return created(nullptr, file); }
    /// Holds the file, which must be there and be a plain file: a link is not followed, and nothing waits to open
    /// it, as a FIFO would have it wait for a writer. Nothing while another holds it, in this process or another,
    /// and on Windows while it is pending deletion, which lasts until the last handle to it closes. Throws OsError:
    /// not_found when it is gone, also when its holder removed it while this waited, and invalid_argument where it
    /// is not a plain file.
    static std::optional<FileLock> take(const Path& file) { return taken(nullptr, file); }
    /// As `create` and `take` do, of the file of that single name directly in the held folder: looked up there, and
    /// not by a path that may lead elsewhere meanwhile. `path()` names it by the folder's.
    static FileLock create_in(const HeldFolder& folder, std::string_view name) {
        return created(&folder, folder.path() / path_from(name));
    }
    static std::optional<FileLock> take_in(const HeldFolder& folder, std::string_view name) {
        return taken(&folder, folder.path() / path_from(name));
    }
    /// What became of a file in a lock's place that this user cannot open, when asked to go.
    enum class Removal {
        /// It is gone: no process held it.
        removed,
        /// It stays, and may be held. This user may remove it once no one does.
        kept,
        /// This user may not remove it, as where the folder takes no changes from this user: it stays.
        forbidden,
    };
    /// Removes a file in a lock's place that this user cannot open, unless a process may hold it. On Windows a file
    /// that a process holds open, or that is pending deletion, cannot be removed, so that one that goes was held
    /// by no one; Linux cannot tell, and leaves it, saying only whether this user could remove it.
    static Removal remove_if_unheld(const Path& file) noexcept;

    FileLock(FileLock&&) noexcept;
    FileLock& operator=(FileLock&&) noexcept;
    ~FileLock();

    const Path& path() const { return path_; }

    /// Lets go before the end. On Windows a held file cannot be removed, so this comes first. May be repeated.
    void release();
    /// Removes the file by its path and lets go, so that no one who waited for it holds a file that is gone while
    /// another holds a new one. On Windows, where it must let go first, a file that another has taken meanwhile stays.
    /// Failures are not reported: the file is then merely left for the next holder.
    void remove() noexcept;

private:
    struct Handle;
    struct Place;

    FileLock(Path path, std::unique_ptr<Handle> handle);
    /// Of the file at `file`, looked up by its last name in `folder` where one is given.
    static FileLock created(const HeldFolder* folder, const Path& file);
    static std::optional<FileLock> taken(const HeldFolder* folder, const Path& file);

    Path path_;
    std::unique_ptr<Handle> handle_;
};

/// Whether the failure came from a file system that takes no writes at all, on which no one can change anything.
bool on_read_only_file_system(const OsError& error);

}  // namespace kivrel::platform
