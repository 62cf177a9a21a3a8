#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/beneath.h"
#include "platform/linux/descriptor.h"
#include "platform/linux/held_native.h"
#include "platform/system_parts.h"

namespace kivrel::platform {

struct FileLock::Handle {
    explicit Handle(int number) : file(number) {}

    Descriptor file;
};

namespace {

/// A lock of the open file itself, which goes when the last descriptor of it closes, at the latest when the
/// process ends. Locks of separate openings conflict within one process too.
bool lock(const Descriptor& file, const Path& path) {
    for (;;) {
        if (flock(file.get(), LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) throw OsError(std::errc{errno}, path);
    }
}

}  // namespace

/// Where a lock file lies: a name that is looked up from `at`, and the path that names it in messages and removals.
struct FileLock::Place {
    int at;
    std::string name;
    Path path;

    static Place of(const HeldFolder* folder, const Path& file) {
        if (folder) {
            return {.at = HeldFolderNative::descriptor(*folder),
                    .name = single_name(folder->path(), file_name(file)),
                    .path = file};
        }
        if (holds_nul(file.native())) throw OsError(std::errc::invalid_argument, file);
        return {.at = AT_FDCWD, .name = file.native(), .path = file};
    }

    /// Whether it still names the held file: a holder removes it before it lets go, so one who waited for it may
    /// hold a file that is gone.
    bool names(const Descriptor& file) const {
        struct stat held{};
        struct stat named{};
        if (fstat(file.get(), &held) != 0) throw OsError(std::errc{errno}, path);
        if (fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return false;
            throw OsError(std::errc{errno}, path);
        }
        return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    }
};

FileLock::FileLock(Path path, std::unique_ptr<Handle> handle) : path_(std::move(path)), handle_(std::move(handle)) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
FileLock::~FileLock() = default;

FileLock FileLock::created(const HeldFolder* folder, const Path& file) {
    const Place place = Place::of(folder, file);
    auto handle = std::make_unique<Handle>(checked_call(place.path, [&] {
        return openat(place.at, place.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    }));
    // Another may have taken the new file between its creation and this: then it is theirs.
    if (!lock(handle->file, place.path) || !place.names(handle->file))
        throw OsError(std::errc::file_exists, place.path);
    return {place.path, std::move(handle)};
}

std::optional<FileLock> FileLock::taken(const HeldFolder* folder, const Path& file) {
    const Place place = Place::of(folder, file);
    auto handle = std::make_unique<Handle>(checked_call(place.path, [&] {
        return openat(place.at, place.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    }));
    struct stat opened{};
    if (fstat(handle->file.get(), &opened) != 0) throw OsError(std::errc{errno}, place.path);
    if (!S_ISREG(opened.st_mode)) throw OsError(std::errc::invalid_argument, place.path);
    if (!lock(handle->file, place.path)) return std::nullopt;
    if (!place.names(handle->file)) throw OsError(std::errc::no_such_file_or_directory, place.path);
    return FileLock(place.path, std::move(handle));
}

FileLock::Removal FileLock::remove_if_unheld(const Path& file) noexcept {
    // Removal takes the right to change the folder and, where its sticky bit keeps each entry to its owner, to own
    // the entry or the folder.
    struct stat entry{};
    struct stat folder{};
    if (lstat(file.c_str(), &entry) != 0) return errno == ENOENT ? Removal::removed : Removal::kept;
    if (lstat(file.parent_path().c_str(), &folder) != 0) return Removal::kept;
    const uid_t user = geteuid();
    const bool kept_to_owners = (folder.st_mode & S_ISVTX) != 0 && entry.st_uid != user && folder.st_uid != user;
    const bool may_change = faccessat(AT_FDCWD, file.parent_path().c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    return may_change && (user == 0 || !kept_to_owners) ? Removal::kept : Removal::forbidden;
}

bool on_read_only_file_system(const OsError& error) { return error.code() == std::errc::read_only_file_system; }

void FileLock::release() {
    if (handle_) handle_->file.close();
}

void FileLock::remove() noexcept {
    if (handle_ && handle_->file.get() >= 0) ::unlink(path_.c_str());
    release();
}

}  // namespace kivrel::platform
