#include "platform/file_lock.h"

#include "platform/windows/entry_ownership.h"
#include "platform/windows/handle.h"
#include "platform/windows/held_native.h"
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

/// A link or a junction opened as itself is no file to hold.
bool is_plain_file(const platform::Handle& opened) {
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileInformationByHandle(opened.get(), &information) &&
           !(information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
}

bool is_taken_name(const OsError& error) {
    return error.code() == win32_error(ERROR_FILE_EXISTS) || error.code() == win32_error(ERROR_ALREADY_EXISTS);
}

}  // namespace

/// Where a lock file lies: by its path alone, or by its name in a held folder.
struct FileLock::Place {
    const HeldFolder* folder = nullptr;
    std::string name;
    Path path;

    static Place of(const HeldFolder* folder, const Path& file) {
        return {.folder = folder, .name = folder ? file_name(file) : std::string(), .path = file};
    }

    /// Opened sharing nothing: no other opening of its data succeeds while it lasts, and it lasts at the latest
    /// until the process ends. Reading is enough to hold it; a new one is opened to be made private too. Nothing
    /// where it is pending deletion.
    std::optional<platform::Handle> open_alone(bool create) const {
        const DWORD access = create ? GENERIC_READ | WRITE_DAC : GENERIC_READ;
        if (folder) {
            return HeldFolderNative::open_unless_pending(*folder, name,
                                                         {.access = access, .share = 0, .create = create});
        }
        const LastStatus status;
        platform::Handle opened = own(CreateFileW(path.c_str(), access, 0, nullptr, create ? CREATE_NEW : OPEN_EXISTING,
                                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (opened) return opened;
        const DWORD error = GetLastError();
        if (status.pending_deletion(error)) return std::nullopt;
        throw OsError(win32_error(error), path);
    }

    /// A lock file made but never held goes the way that it was made.
    void discard() const noexcept {
        if (folder) {
            succeeds([&] { folder->remove(name); });
        } else {
            DeleteFileW(path.c_str());
        }
    }
};

FileLock::FileLock(Path path, std::unique_ptr<Handle> handle) : path_(std::move(path)), handle_(std::move(handle)) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
FileLock::~FileLock() = default;

FileLock FileLock::created(const HeldFolder* folder, const Path& file) {
    const Place place = Place::of(folder, file);
    std::optional<platform::Handle> opened;
    try {
        opened = place.open_alone(true);
    } catch (const OsError& error) {
        if (is_taken_name(error)) throw OsError(std::errc::file_exists, place.path);
        throw;
    }
    if (!opened) throw OsError(std::errc::file_exists, place.path);
    // While it is held no one else can open its data, and once it is private no one else ever can.
    try {
        make_private_open(opened->get(), place.path);
    } catch (const OsError&) {
        opened.reset();
        place.discard();
        throw;
    }
    return FileLock(place.path, std::make_unique<Handle>(std::move(*opened)));
}

std::optional<FileLock> FileLock::taken(const HeldFolder* folder, const Path& file) {
    const Place place = Place::of(folder, file);
    std::optional<platform::Handle> opened;
    try {
        opened = place.open_alone(false);
    } catch (const OsError& error) {
        if (error.code() == win32_error(ERROR_SHARING_VIOLATION)) return std::nullopt;
        throw;
    }
    if (!opened) return std::nullopt;
    if (!is_plain_file(*opened)) throw OsError(std::errc::invalid_argument, place.path);
    return FileLock(place.path, std::make_unique<Handle>(std::move(*opened)));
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
