#include "platform/windows/native_files.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/windows/win32.h"

namespace kivrel::platform::native {
namespace {

// The native declarations that this needs, as the system documents them; a cross-build's headers may lack them.
using Status = LONG;

struct CountedText {  // UNICODE_STRING
    USHORT length;
    USHORT capacity;
    const wchar_t* text;
};

struct ObjectAttributes {  // OBJECT_ATTRIBUTES
    ULONG size;
    HANDLE root;
    const CountedText* name;
    ULONG attributes;
    void* security;
    void* quality_of_service;
};

struct IoStatus {  // IO_STATUS_BLOCK
    union {
        Status status;
        void* pointer;
    };
    ULONG_PTR information;
};

/// FILE_RENAME_INFORMATION: the plain class reads a BOOLEAN where the extended one reads its flags.
struct RenameHead {
    ULONG flags;
    HANDLE root;
    ULONG name_size;
};

constexpr Status reparse_point_encountered = static_cast<Status>(0xC000050B);  // STATUS_REPARSE_POINT_ENCOUNTERED
constexpr Status invalid_info_class = static_cast<Status>(0xC0000003);         // STATUS_INVALID_INFO_CLASS
constexpr Status invalid_parameter = static_cast<Status>(0xC000000D);          // STATUS_INVALID_PARAMETER
constexpr Status not_supported = static_cast<Status>(0xC00000BB);              // STATUS_NOT_SUPPORTED
constexpr Status not_implemented = static_cast<Status>(0xC0000002);            // STATUS_NOT_IMPLEMENTED
constexpr Status delete_pending = static_cast<Status>(0xC0000056);             // STATUS_DELETE_PENDING

constexpr ULONG case_insensitive = 0x40;    // OBJ_CASE_INSENSITIVE, as Win32 looks names up
constexpr ULONG dont_reparse = 0x1000;      // OBJ_DONT_REPARSE
constexpr ULONG open_existing = 1;          // FILE_OPEN
constexpr ULONG create_new = 2;             // FILE_CREATE
constexpr ULONG folder_only = 0x1;          // FILE_DIRECTORY_FILE
constexpr ULONG synchronous = 0x20;         // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG file_only = 0x40;           // FILE_NON_DIRECTORY_FILE
constexpr ULONG open_as_itself = 0x200000;  // FILE_OPEN_REPARSE_POINT

constexpr int rename_class = 10;         // FileRenameInformation
constexpr int rename_ex_class = 65;      // FileRenameInformationEx
constexpr ULONG rename_replacing = 0x1;  // FILE_RENAME_REPLACE_IF_EXISTS
constexpr ULONG rename_posix = 0x2;      // FILE_RENAME_POSIX_SEMANTICS

constexpr auto disposition_ex_class = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);  // FileDispositionInfoEx
constexpr DWORD dispose_delete = 0x1;                                              // FILE_DISPOSITION_FLAG_DELETE
constexpr DWORD dispose_posix = 0x2;               // FILE_DISPOSITION_FLAG_POSIX_SEMANTICS
constexpr DWORD dispose_ignoring_readonly = 0x10;  // FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE

using CreateFunction = Status(NTAPI*)(HANDLE*, ACCESS_MASK, const ObjectAttributes*, IoStatus*, LARGE_INTEGER*, ULONG,
                                      ULONG, ULONG, ULONG, void*, ULONG);
using SetInformationFunction = Status(NTAPI*)(HANDLE, IoStatus*, void*, ULONG, int);
using ToWin32Function = ULONG(NTAPI*)(Status);

/// The functions of ntdll, which every process has loaded, found once.
struct Ntdll {
    CreateFunction create_file = found<CreateFunction>("NtCreateFile");
    SetInformationFunction set_information = found<SetInformationFunction>("NtSetInformationFile");
    ToWin32Function to_win32 = found<ToWin32Function>("RtlNtStatusToDosError");

    template <typename Function>
    static Function found(const char* name) {
        const FARPROC function = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name);
        if (function == nullptr) throw OsError(std::errc::function_not_supported, path_from(name));
        return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(function));
    }
};

const Ntdll& ntdll() {
    static const Ntdll functions;
    return functions;
}

/// A native status as the Win32 code that the system maps it to ("RtlNtStatusToDosError function (winternl.h)"), so
/// that it reads as every other failure does. A reparse point met where none may be is a link in the way.
[[noreturn]] void throw_status(Status status, const Path& subject) {
    if (status == reparse_point_encountered) throw OsError(std::errc::too_many_symbolic_link_levels, subject);
    throw OsError(win32_error(ntdll().to_win32(status)), subject);
}

CountedText counted(std::wstring_view name, const Path& subject) {
    const std::size_t size = name.size() * sizeof(wchar_t);
    if (size > 0xFFFE) throw OsError(std::errc::filename_too_long, subject);
    return {static_cast<USHORT>(size), static_cast<USHORT>(size), name.data()};
}

}  // namespace

// "OBJECT_ATTRIBUTES structure (ntdef.h)": a relative ObjectName is looked up in the folder that RootDirectory
// holds, and with OBJ_DONT_REPARSE no reparse point met on the way is followed: the open fails with
// STATUS_REPARSE_POINT_ENCOUNTERED. "ZwCreateFile function (wdm.h)": FILE_OPEN_REPARSE_POINT opens the entry that has
// the name itself, bypassing the reparse point's processing, so a link there is judged by its tag and not followed
// even where a system ignored the attribute.
std::optional<Handle> open_below_unless_pending(HANDLE folder, std::wstring_view name, const Opening& how,
                                                const Path& subject) {
    const CountedText text = counted(name, subject);
    // "OBJECT_ATTRIBUTES structure (ntdef.h)": SecurityDescriptor is applied to an object as it is created.
    const ObjectAttributes attributes{.size = sizeof(ObjectAttributes),
                                      .root = folder,
                                      .name = &text,
                                      .attributes = case_insensitive | dont_reparse,
                                      .security = how.create ? how.security : nullptr};
    ULONG options = synchronous | open_as_itself;
    if (how.create) options |= how.folder ? folder_only : file_only;
    HANDLE opened = nullptr;
    IoStatus io{};
    const Status status =
        ntdll().create_file(&opened, how.access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                            how.share, how.create ? create_new : open_existing, options, nullptr, 0);
    if (status == delete_pending) return std::nullopt;
    if (status < 0) throw_status(status, subject);
    return Handle(opened);
}

Handle open_below(HANDLE folder, std::wstring_view name, const Opening& how, const Path& subject) {
    std::optional<Handle> opened = open_below_unless_pending(folder, name, how, subject);
    if (!opened) throw_status(delete_pending, subject);
    return std::move(*opened);
}

// "FILE_RENAME_INFORMATION structure (ntifs.h)": a relative FileName is resolved in RootDirectory;
// FileRenameInformationEx with FILE_RENAME_POSIX_SEMANTICS replaces a file that others hold open as well. Where the
// file system or the system knows only the plain class, the plain one serves. The native call is made since Win32's
// FILE_RENAME_INFO asks for no RootDirectory ("FILE_RENAME_INFO structure (winbase.h)").
void rename(HANDLE entry, HANDLE into, std::wstring_view new_name, const Path& subject) {
    const std::size_t name_size = new_name.size() * sizeof(wchar_t);
    constexpr std::size_t name_at = offsetof(RenameHead, name_size) + sizeof(ULONG);
    std::vector<std::byte> information(std::max(sizeof(RenameHead), name_at + name_size));
    const auto set = [&](int kind, ULONG flags) {
        const RenameHead head{.flags = flags, .root = into, .name_size = static_cast<ULONG>(name_size)};
        std::memcpy(information.data(), &head, name_at);
        std::memcpy(information.data() + name_at, new_name.data(), name_size);
        IoStatus io{};
        return ntdll().set_information(entry, &io, information.data(), static_cast<ULONG>(information.size()), kind);
    };
    Status status = set(rename_ex_class, rename_replacing | rename_posix);
    // ReplaceIfExists, in the first byte of the flags.
    if (status == invalid_info_class || status == invalid_parameter || status == not_supported ||
        status == not_implemented)
        status = set(rename_class, TRUE);
    if (status < 0) throw_status(status, subject);
}

// "FILE_DISPOSITION_INFO_EX structure (winbase.h)": with FILE_DISPOSITION_FLAG_POSIX_SEMANTICS the name leaves the
// folder as soon as this handle closes, while others may still hold the file; FILE_DISPOSITION_FLAG_IGNORE_READONLY_
// ATTRIBUTE removes a read-only file too. A file system that has no such removal (not NTFS) refuses the class with
// ERROR_INVALID_PARAMETER or ERROR_NOT_SUPPORTED, and a system that lacks the class (Wine) with
// ERROR_INVALID_FUNCTION: the older FileDispositionInfo then serves, whose removal takes the
// name once the last handle to the file has closed ("FILE_DISPOSITION_INFO structure (winbase.h)"), and which
// refuses a read-only file, whose attribute is cleared first.
void remove(HANDLE entry, const Path& subject) {
    struct {
        DWORD flags;
    } posix{dispose_delete | dispose_posix | dispose_ignoring_readonly};
    if (SetFileInformationByHandle(entry, disposition_ex_class, &posix, sizeof posix)) return;
    const DWORD refused = GetLastError();
    if (refused != ERROR_INVALID_PARAMETER && refused != ERROR_NOT_SUPPORTED && refused != ERROR_INVALID_FUNCTION) {
        throw OsError(win32_error(refused), subject);
    }
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic)) throw_last_error(subject);
    if (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) {
        basic.FileAttributes &= ~DWORD{FILE_ATTRIBUTE_READONLY};
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (!SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic)) throw_last_error(subject);
    }
    FILE_DISPOSITION_INFO plain{.DeleteFile = TRUE};
    if (!SetFileInformationByHandle(entry, FileDispositionInfo, &plain, sizeof plain)) throw_last_error(subject);
}

}  // namespace kivrel::platform::native
