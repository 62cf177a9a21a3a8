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
    /// Creates the file, which must not be there yet, and holds it. Throws OsError: file_exists when it is.
    static FileLock create(const Path& file);
    /// Holds the file, which must be there. Nothing while another holds it, in this process or another. Throws
    /// OsError, not_found when it is gone.
    static std::optional<FileLock> take(const Path& file);

    FileLock(FileLock&&) noexcept;
    FileLock& operator=(FileLock&&) noexcept;
    ~FileLock();

    const Path& path() const { return path_; }

    /// Lets go before the end. On Windows a held file cannot be removed, so this comes first. May be repeated.
    void release();

private:
    struct Handle;

    FileLock(Path path, std::unique_ptr<Handle> handle);

    Path path_;
    std::unique_ptr<Handle> handle_;
};

}  // namespace kivrel::platform
