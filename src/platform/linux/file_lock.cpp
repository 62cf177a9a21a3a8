#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include "platform/linux/descriptor.h"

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

FileLock::FileLock(Path path, std::unique_ptr<Handle> handle) : path_(std::move(path)), handle_(std::move(handle)) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
FileLock::~FileLock() = default;

FileLock FileLock::create(const Path& file) {
    auto handle = std::make_unique<Handle>(checked_call(
        file, [&] { return open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600); }));
    // Another may have taken the new file between its creation and this: then it is theirs.
    if (!lock(handle->file, file)) throw OsError(std::errc::file_exists, file);
    return {file, std::move(handle)};
}

std::optional<FileLock> FileLock::take(const Path& file) {
    auto handle = std::make_unique<Handle>(
        checked_call(file, [&] { return open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW); }));
    if (!lock(handle->file, file)) return std::nullopt;
    return FileLock(file, std::move(handle));
}

void FileLock::release() {
    if (handle_) handle_->file.close();
}

}  // namespace kivrel::platform
