// A file taken whole, to make another of it, and the new file made of it in a held folder.
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>

#include "platform/files.h"
#include "platform/held_folder.h"
#include "platform/system_parts.h"
#include "platform/windows/handle.h"
#include "platform/windows/held_native.h"
#include "platform/windows/win32.h"

namespace kivrel::platform {
namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
/// What a copy carries of the source's attributes. The read-only one binds only later openings, not the handle that
/// sets it.
constexpr DWORD carried =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

/// Win32 counts its times in 100 ns since 1601.
constexpr std::int64_t ticks_before_unix_epoch = 116'444'736'000'000'000;

std::chrono::nanoseconds since_unix_epoch(LARGE_INTEGER time) {
    return std::chrono::nanoseconds{(time.QuadPart - ticks_before_unix_epoch) * 100};
}

LARGE_INTEGER as_file_time(std::chrono::nanoseconds time) {
    LARGE_INTEGER ticks{};
    ticks.QuadPart = time.count() / 100 + ticks_before_unix_epoch;
    return ticks;
}

/// The opened file whole: its bytes, and the attributes and times that a copy keeps. A link opened as itself is
/// refused as one; a folder, a device or a pipe as what it is.
FileContent content_from(const Handle& file, const Path& subject) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    FILE_BASIC_INFO about{};
    if (GetFileType(file.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
        !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &about, sizeof about)) {
        throw OsError(std::errc::invalid_argument, subject);
    }
    if (names_another(tag)) throw OsError(std::errc::too_many_symbolic_link_levels, subject);
    if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) throw OsError(std::errc::is_a_directory, subject);
    return {.bytes = read_from(file, subject, std::numeric_limits<std::size_t>::max()),
            .mode = about.FileAttributes & carried,
            .times = std::array{since_unix_epoch(about.LastAccessTime), since_unix_epoch(about.LastWriteTime)}};
}

Handle opened_for_reading(const Path& path, const Path& subject, DWORD flags) {
    Handle file = own(CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!file) throw_last_error(subject);
    return file;
}

}  // namespace

FileContent content_of(const Path& path) {
    if (holds_nul(path.native())) throw OsError(std::errc::invalid_argument, path);
    return content_from(opened_for_reading(path, path, FILE_ATTRIBUTE_NORMAL), path);
}

// Relative to the held handle: the entry of that very folder, never followed on from.
FileContent content_in(const HeldFolder& folder, std::string_view name) {
    return content_from(HeldFolderNative::open(folder, name, {GENERIC_READ, share_all}),
                        folder.path() / path_from(name));
}

// The new file takes the access list that its folder passes on, as every new file there does: the one that the
// player's other files in that folder have. No owner is given.
void FileSystem::copy_in(const HeldFolder& folder, std::string_view name, const FileContent& content) {
    const Path subject = folder.path() / path_from(name);
    Handle file;
    try {
        file = HeldFolderNative::open(
            folder, name, {.access = GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, .share = share_all, .create = true});
    } catch (const OsError& error) {
        // A link at the name is taken as any other entry is: tell it apart, as it was not followed.
        if (error.code() == std::errc::file_exists &&
            names_another(
                attributes_and_tag(HeldFolderNative::open(folder, name, {FILE_READ_ATTRIBUTES, share_all}).get())
                    .value_or(FILE_ATTRIBUTE_TAG_INFO{})))
            throw OsError(std::errc::too_many_symbolic_link_levels, subject);
        throw;
    }
    write_durably(file, subject, content.bytes);
    if (!content.mode && !content.times) return;
    // Zero leaves a time as it is.
    FILE_BASIC_INFO given{};
    if (content.times) {
        given.LastAccessTime = as_file_time((*content.times)[0]);
        given.LastWriteTime = as_file_time((*content.times)[1]);
    }
    given.FileAttributes =
        content.mode && (*content.mode & carried) != 0 ? *content.mode & carried : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(file.get(), FileBasicInfo, &given, sizeof given)) throw_last_error(subject);
}

// Through a handle of the entry itself, which a link put at the name meanwhile cannot lead elsewhere.
void FileSystem::clear_readonly_in(const HeldFolder& folder, std::string_view name) {
    const Path subject = folder.path() / path_from(name);
    Handle entry;
    try {
        entry = HeldFolderNative::open(folder, name, {FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, share_all});
    } catch (const OsError& error) {
        if (error.is_not_found()) return;
        throw;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    FILE_BASIC_INFO about{};
    if (!GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
        !GetFileInformationByHandleEx(entry.get(), FileBasicInfo, &about, sizeof about)) {
        throw_last_error(subject);
    }
    if (names_another(tag)) throw OsError(std::errc::too_many_symbolic_link_levels, subject);
    if (!(about.FileAttributes & FILE_ATTRIBUTE_READONLY)) return;
    FILE_BASIC_INFO cleared{};  // Zero leaves a time as it is.
    cleared.FileAttributes = about.FileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (cleared.FileAttributes == 0) cleared.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(entry.get(), FileBasicInfo, &cleared, sizeof cleared)) throw_last_error(subject);
}

}  // namespace kivrel::platform
