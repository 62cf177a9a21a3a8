#include "platform/file_lock.h"

#include "platform/ownership.h"
#include "platform/windows/handle.h"
#include "platform/windows/win32.h"

namespace kivrel::platform {

struct FileLock::Handle {
    platform::Handle file;
};

namespace {

/// What the last call into the system reported beneath its Win32 code, read before anything else can change it.
class LastStatus {
public:
    // Before the call whose status it reads: finding the function could change it.
    LastStatus() {
        using Function = LONG(WINAPI*)();
        const FARPROC found = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetLastNtStatus");
        function_ = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
    }

    /// Whether the failure was that of a file pending deletion, which Win32 reports as access denied, as it does
    /// missing rights: it is gone once the last handle to it closes.
    bool pending_deletion(DWORD error) const {
        constexpr LONG delete_pending = static_cast<LONG>(0xC0000056);  // STATUS_DELETE_PENDING
        return error == ERROR_ACCESS_DENIED && function_ != nullptr && function_() == delete_pending;
    }

private:
    LONG(WINAPI* function_)() = nullptr;
};

/// Opened sharing nothing: no other opening of its data succeeds while it lasts, and it lasts at the latest until
/// the process ends. Reading is enough to hold it.
platform::Handle open_alone(const Path& file, DWORD disposition) {
    return own(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

/// A link or a junction opened as itself is no file to hold.
bool is_plain_file(const platform::Handle& opened) {
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileInformationByHandle(opened.get(), &information) &&
           !(information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
}

}  // namespace

FileLock::FileLock(Path path, std::unique_ptr<Handle> handle) : path_(std::move(path)), handle_(std::move(handle)) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
FileLock::~FileLock() = default;

FileLock FileLock::create(const Path& file) {
    const LastStatus status;
    platform::Handle opened = open_alone(file, CREATE_NEW);
    if (!opened) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || status.pending_deletion(error)) {
            throw OsError(std::errc::file_exists, file);
        }
        throw OsError(win32_error(error), file);
    }
    FileLock made(file, std::make_unique<Handle>(std::move(opened)));
    // While it is held no one else can open its data, and once it is private no one else ever can.
    try {
        make_private(file);
    } catch (const OsError&) {
        made.remove();
        throw;
    }
    return made;
}

std::optional<FileLock> FileLock::take(const Path& file) {
    const LastStatus status;
    platform::Handle opened = open_alone(file, OPEN_EXISTING);
    if (!opened) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || status.pending_deletion(error)) return std::nullopt;
        throw OsError(win32_error(error), file);
    }
    if (!is_plain_file(opened)) throw OsError(std::errc::invalid_argument, file);
    return FileLock(file, std::make_unique<Handle>(std::move(opened)));
}

FileLock::Removal FileLock::remove_if_unheld(const Path& file) noexcept {
    const LastStatus status;
    if (DeleteFileW(file.c_str())) return Removal::removed;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return Removal::removed;
    // The rights are judged before the sharing: one that this user may not delete is refused so, held or not, and
    // one that a process holds open fails as a sharing violation.
    if (error == ERROR_ACCESS_DENIED && !status.pending_deletion(error)) return Removal::forbidden;
    return Removal::kept;
}

bool on_read_only_file_system(const OsError& error) {
    return error.code() == win32_error(ERROR_WRITE_PROTECT) || error.code() == std::errc::read_only_file_system;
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
