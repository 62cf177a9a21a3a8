#include "platform/file_lock.h"

#include "platform/windows/handle.h"
#include "platform/windows/win32.h"

namespace kivrel::platform {

struct FileLock::Handle {
    platform::Handle file;
};

namespace {

/// Opened sharing nothing: no other opening succeeds while it lasts, and it lasts at the latest until the process
/// ends. Reading is enough, so that a user may hold a file that an administrator made in a folder that only
/// administrators may write.
platform::Handle open_alone(const Path& file, DWORD disposition) {
    return own(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

}  // namespace

FileLock::FileLock(Path path, std::unique_ptr<Handle> handle) : path_(std::move(path)), handle_(std::move(handle)) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
FileLock::~FileLock() = default;

FileLock FileLock::create(const Path& file) {
    platform::Handle opened = open_alone(file, CREATE_NEW);
    if (!opened) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) throw OsError(std::errc::file_exists, file);
        throw_last_error(file);
    }
    return {file, std::make_unique<Handle>(std::move(opened))};
}

std::optional<FileLock> FileLock::take(const Path& file) {
    platform::Handle opened = open_alone(file, OPEN_EXISTING);
    if (!opened) {
        if (GetLastError() == ERROR_SHARING_VIOLATION) return std::nullopt;
        throw_last_error(file);
    }
    return FileLock(file, std::make_unique<Handle>(std::move(opened)));
}

void FileLock::release() {
    if (handle_) handle_->file.reset();
}

void FileLock::remove() noexcept {
    if (!handle_ || !handle_->file) return;
    release();
    // Fails, harmlessly, where another opened it since: the file is then theirs.
    DeleteFileW(path_.c_str());
}

}  // namespace kivrel::platform
