#include "platform/windows/win32.h"

#include <array>

namespace kivrel::platform {
namespace {

class Win32Category : public std::error_category {
public:
    const char* name() const noexcept override { return "win32"; }

    std::string message(int code) const override {
        constexpr DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
        std::array<wchar_t, 1024> buffer{};
        const DWORD length = FormatMessageW(flags, nullptr, static_cast<DWORD>(code), 0, buffer.data(),
                                            static_cast<DWORD>(buffer.size()), nullptr);
        const std::wstring_view text(buffer.data(), length);
        return narrow(text.substr(0, text.find_last_not_of(L" .\r\n") + 1));
    }

    /// The cases that we act on are sorted as Python sorts them; the standard libraries differ there.
    std::error_condition default_error_condition(int code) const noexcept override {
        switch (code) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
            case ERROR_INVALID_DRIVE:
            case ERROR_BAD_NETPATH:
            case ERROR_BAD_NET_NAME:
            case ERROR_BAD_PATHNAME: return std::errc::no_such_file_or_directory;
            // A path too long for the file system names something that may well be there: no "missing". "System
            // Error Codes (0-499)": ERROR_FILENAME_EXCED_RANGE (206) is "The filename or extension is too long".
            case ERROR_FILENAME_EXCED_RANGE: return std::errc::filename_too_long;
            case ERROR_ACCESS_DENIED:
            case ERROR_NETWORK_ACCESS_DENIED:
            case ERROR_NOT_READY:
            case ERROR_WRITE_PROTECT:
            case ERROR_SHARING_VIOLATION:
            case ERROR_LOCK_VIOLATION: return std::errc::permission_denied;
            default: return std::system_category().default_error_condition(code);
        }
    }
};

}  // namespace

std::wstring widen(std::string_view text, UINT code_page) {
    const auto size = static_cast<int>(text.size());
    std::wstring wide(text.size(), L'\0');  // No byte makes more than one unit.
    wide.resize(static_cast<std::size_t>(MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), size)));
    return wide;
}

std::string narrow(std::wstring_view text) {
    std::string bytes(3 * text.size(), '\0');  // No unit makes more than three bytes.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                                           static_cast<int>(bytes.size()), nullptr, nullptr);
    bytes.resize(static_cast<std::size_t>(length));
    return bytes;
}

std::error_code win32_error(DWORD code) {
    static const Win32Category category;
    return {static_cast<int>(code), category};
}

void throw_last_error(const Path& subject) {
    const DWORD code = GetLastError();  // Before anything allocates.
    throw OsError(win32_error(code), subject);
}

// "IsReparseTagNameSurrogate macro (winnt.h)": the tag of a reparse point that stands for another named entity has
// the name-surrogate bit. "Reparse Point Tags": the cloud drives' tags (IO_REPARSE_TAG_CLOUD, 0x9000001A, and its
// variants IO_REPARSE_TAG_CLOUD_1 to _F) lack it; those of symbolic links and junctions (IO_REPARSE_TAG_SYMLINK,
// IO_REPARSE_TAG_MOUNT_POINT) have it.
bool names_another(const FILE_ATTRIBUTE_TAG_INFO& about) {
    return (about.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(about.ReparseTag);
}

std::optional<FILE_ATTRIBUTE_TAG_INFO> attributes_and_tag(HANDLE opened) {
    FILE_ATTRIBUTE_TAG_INFO about{};
    if (!GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &about, sizeof about)) return std::nullopt;
    return about;
}

std::wstring final_path_of(HANDLE opened) {
    const std::wstring text =
        fetch_text([&](wchar_t* buffer, DWORD size) { return GetFinalPathNameByHandleW(opened, buffer, size, 0); });
    constexpr std::wstring_view network = LR"(\\?\UNC\)";
    constexpr std::wstring_view local = LR"(\\?\)";
    if (text.starts_with(network)) return LR"(\\)" + text.substr(network.size());
    return text.starts_with(local) ? text.substr(local.size()) : text;
}

}  // namespace kivrel::platform
