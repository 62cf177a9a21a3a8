// A lock on a file, which the system lets go when its holder ends, however it ends: killed, crashed or on purpose.
// An operation holds one for the life of the folder in which it keeps its undo, so that another finds out whether
// that folder is a live operation's or was left by one that is gone.
#pragma once

#include <memory>
#include <optional>

#include "support/errors.h"
#include "support/path.h"

namespace kivrel::platform {

class FileLock {
public:
    /// Creates the file, which must not be there yet, and holds it. Throws OsError: file_exists when it is, or when
    /// another took it and removed it meanwhile. Any user who may read the folder may take it later.
    static FileLock create(const Path& file);
    /// Holds the file, which must be there; a link is not followed. Nothing while another holds it, in this process
    /// or another. Throws OsError, not_found when it is gone, also when its holder removed it while this waited.
    static std::optional<FileLock> take(const Path& file);

    FileLock(FileLock&&) noexcept;
    FileLock& operator=(FileLock&&) noexcept;
    ~FileLock();

    const Path& path() const { return path_; }

    /// Lets go before the end. On Windows a held file cannot be removed, so this comes first. May be repeated.
    void release();
    /// Removes the file and lets go, so that no one who waited for it holds a file that is gone while another holds
    /// a new one. On Windows, where it must let go first, a file that another has taken meanwhile stays. Failures
    /// are not reported: the file is then merely left for the next holder.
    void remove() noexcept;

private:
    struct Handle;

    FileLock(Path path, std::unique_ptr<Handle> handle);

    Path path_;
    std::unique_ptr<Handle> handle_;
};

}  // namespace kivrel::platform
