#include "platform/files.h"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/system_parts.h"
#include "platform/windows/handle.h"
#include "platform/windows/win32.h"
#include "support/on_exit.h"

namespace kivrel::platform {
namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

const wchar_t* c_path(const Path& path) {
    if (holds_nul(path.native())) throw OsError(std::errc::invalid_argument, path);
    return path.c_str();
}

Handle open_for_reading(const Path& path) {
    Handle file =
        own(CreateFileW(c_path(path), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw_last_error(path);
    return file;
}

/// Whether what is held is a link to another name.
bool names_another(const Handle& file) {
    const std::optional<FILE_ATTRIBUTE_TAG_INFO> about = attributes_and_tag(file.get());
    return about && platform::names_another(*about);
}

/// The file at the name itself, never what a link put there leads to: a run with more rights than the user's would
/// otherwise write a file that the user chose, or make one where the link points. A link is opened as itself, judged
/// by that handle, and left as it is. A new file is made new (`CREATE_NEW`), so that none of another's is opened in
/// its place. A file that is there already is refused where it has another name (too many links), as a hard link
/// gives it: writing it would change a file elsewhere that the writer never looked at.
Handle open_for_writing(const Path& path) {
    const auto opened = [&](DWORD disposition) {
        return own(CreateFileW(c_path(path), GENERIC_WRITE | FILE_READ_ATTRIBUTES, share_all, nullptr, disposition,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    };
    if (Handle made = opened(CREATE_NEW)) return made;
    if (GetLastError() != ERROR_FILE_EXISTS) throw_last_error(path);
    Handle file = opened(OPEN_EXISTING);
    if (!file) throw_last_error(path);
    if (names_another(file)) throw OsError(std::errc::too_many_symbolic_link_levels, path);
    BY_HANDLE_FILE_INFORMATION about{};
    if (!GetFileInformationByHandle(file.get(), &about)) throw_last_error(path);
    if (about.nNumberOfLinks > 1) throw OsError(std::errc::too_many_links, path);
    if (!SetEndOfFile(file.get())) throw_last_error(path);  // What a file that was there held goes.
    return file;
}

/// Opens a file or a folder only to ask about it. Empty on failure.
Handle examine(const Path& path, DWORD flags = 0) {
    if (holds_nul(path.native())) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    return own(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
}

std::optional<FileStatus> status_of(const Handle& file) {
    if (!file) return std::nullopt;
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return FileStatus{.kind = FileKind::other};
    BY_HANDLE_FILE_INFORMATION about{};
    if (!GetFileInformationByHandle(file.get(), &about)) return std::nullopt;
    const auto joined = [](DWORD high, DWORD low) { return std::uint64_t{high} << 32 | low; };
    constexpr std::int64_t unix_epoch = 116'444'736'000'000'000;  // In ticks of 100 ns since 1601.
    constexpr std::int64_t latest = 90'000'000'000'000'000;       // As many ticks as fit in the nanoseconds.
    const FILETIME written = about.ftLastWriteTime;
    const auto ticks = static_cast<std::int64_t>(joined(written.dwHighDateTime, written.dwLowDateTime)) - unix_epoch;
    return FileStatus{about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? FileKind::folder : FileKind::file,
                      joined(about.nFileSizeHigh, about.nFileSizeLow),
                      std::chrono::nanoseconds{100 * std::clamp(ticks, -latest, latest)}};
}

/// False if the name is taken.
bool make_folder(const Path& path) {
    if (CreateDirectoryW(c_path(path), nullptr)) return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw_last_error(path);
    return false;
}

/// Where an existing path really lies, spelled as users spell it. Empty if the system cannot tell.
std::wstring final_path(const Path& path) {
    const Handle file = examine(path);
    return file ? final_path_of(file.get()) : std::wstring();
}

}  // namespace

FileStatus file_status(const Path& path) {
    const Handle file = examine(path);
    const std::optional<FileStatus> status = status_of(file);
    if (!status) throw_last_error(path);
    return *status;
}

std::optional<FileStatus> find_file(const Path& path) { return status_of(examine(path)); }

bool same_file(const Path& one, const Path& other) {
    const auto identity = [](const Path& path) {
        const Handle file = examine(path);
        BY_HANDLE_FILE_INFORMATION about{};
        if (!file || !GetFileInformationByHandle(file.get(), &about)) throw_last_error(path);
        return std::array{about.dwVolumeSerialNumber, about.nFileIndexHigh, about.nFileIndexLow};
    };
    return identity(one) == identity(other);
}

bool is_link(const Path& path) {
    const Handle file = examine(path, FILE_FLAG_OPEN_REPARSE_POINT);
    return file && names_another(file);
}

std::string read_file(const Path& path, std::size_t limit, std::uint64_t offset) {
    const Handle file = open_for_reading(path);
    // Names such as "con" open a device, which would wait for input.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) throw OsError(std::errc::invalid_argument, path);
    LARGE_INTEGER start{};
    start.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN)) throw_last_error(path);
    return read_from(file, path, limit);
}

std::vector<Path> list_folder(const Path& folder) {
    const Path pattern = Path(c_path(folder)) / "*";
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return {};  // An empty drive lacks even ".".
        throw_last_error(folder);
    }
    const OnExit close([&] { FindClose(search); });
    std::vector<Path> children;
    do {
        const std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..") children.push_back(folder / name);
    } while (FindNextFileW(search, &entry));
    if (GetLastError() != ERROR_NO_MORE_FILES) throw_last_error(folder);
    return children;
}

// Windows itself drops ".." before it follows links, so this does too.
Path resolve(const Path& path) {
    // The system would open no such path, and walking one from a damaged file takes quadratic time.
    if (path.native().size() > UNICODE_STRING_MAX_CHARS) throw OsError(std::errc::filename_too_long, path);
    const wchar_t* given = path.empty() ? L"." : c_path(path);
    const std::wstring full =
        fetch_text([&](wchar_t* buffer, DWORD size) { return GetFullPathNameW(given, size, buffer, nullptr); });
    if (full.empty()) throw_last_error(path);
    for (Path known = full; known.has_relative_path(); known = known.parent_path()) {
        const std::wstring real = final_path(known);
        if (!real.empty()) return path_from(path_text(real + L'\\' + full.substr(known.native().size())));
    }
    return full;
}

std::string path_key(const Path& path) {
    const std::wstring& given = path.native();
    const auto size = static_cast<int>(given.size());
    std::wstring lower = given;
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, given.data(), size, lower.data(), size, nullptr, nullptr, 0);
    return path_text(lower);
}

std::string_view line_end() { return "\r\n"; }

// The temporary location is the user's own, and the folder inherits its rights.
bool create_private_folder(const Path& path) { return make_folder(path); }

void FileSystem::write(const Path& path, std::string_view bytes) { write_durably(open_for_writing(path), path, bytes); }

// The source's bytes, times and attributes come from one open file, and go to one.
void FileSystem::copy(const Path& source, const Path& destination) {
    const Handle from = open_for_reading(source);
    if (GetFileType(from.get()) != FILE_TYPE_DISK) throw OsError(std::errc::invalid_argument, source);
    FILE_BASIC_INFO about{};
    if (!GetFileInformationByHandleEx(from.get(), FileBasicInfo, &about, sizeof about)) throw_last_error(source);
    const Handle to = open_for_writing(destination);
    write_durably(to, destination, read_from(from, source, std::numeric_limits<std::size_t>::max()));
    // Zero leaves a time as it is. The read-only attribute binds only later openings, not this handle.
    constexpr DWORD carried =
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    FILE_BASIC_INFO copied{};
    copied.LastAccessTime = about.LastAccessTime;
    copied.LastWriteTime = about.LastWriteTime;
    copied.FileAttributes =
        (about.FileAttributes & carried) != 0 ? about.FileAttributes & carried : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(to.get(), FileBasicInfo, &copied, sizeof copied)) throw_last_error(destination);
}

void FileSystem::replace(const Path& source, const Path& destination) {
    if (!MoveFileExW(c_path(source), c_path(destination), MOVEFILE_REPLACE_EXISTING)) throw_last_error(destination);
}

void FileSystem::remove(const Path& path) {
    const DWORD attributes = GetFileAttributesW(c_path(path));
    const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) return;
    const std::error_code error = win32_error(GetLastError());
    if (error != std::errc::no_such_file_or_directory) throw OsError(error, path);
}

bool FileSystem::create_folder(const Path& path) {
    if (make_folder(path)) return true;
    if (!is_folder(path)) throw OsError(win32_error(ERROR_ALREADY_EXISTS), path);
    return false;
}

void FileSystem::clear_readonly(const Path& path) {
    const DWORD attributes = GetFileAttributesW(c_path(path));
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) return;
    if (!SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) throw_last_error(path);
}

}  // namespace kivrel::platform
