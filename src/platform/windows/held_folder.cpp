#include "platform/held_folder.h"

#include <filesystem>

#include "platform/files.h"
#include "platform/system_parts.h"
#include "platform/windows/entry_ownership.h"
#include "platform/windows/handle.h"
#include "platform/windows/win32.h"

namespace kivrel::platform {

struct HeldFolder::Handle {
    platform::Handle folder;
};

namespace {

/// Neither this folder nor any of its ancestors can be renamed or removed while this is open, so that a path into
/// it keeps naming what is in this very folder.
constexpr DWORD share_but_delete = FILE_SHARE_READ | FILE_SHARE_WRITE;
/// The entry itself, be it a link: Win32 then follows no reparse point.
constexpr DWORD own_entry = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

/// The path of the entry of that very name. Win32 drops a final dot or space from a name ("x." names "x"), which a
/// path that begins with "\\?\" is kept from: such a name is spelled so, from the folder's absolute path.
Path entry_path(const Path& folder, std::string_view name) {
    const Path path = folder / path_from(name);
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string_view::npos ||
        holds_nul(path.native())) {
        throw OsError(std::errc::invalid_argument, path);
    }
    if (!name.ends_with('.') && !name.ends_with(' ')) return path;
    std::wstring full = std::filesystem::absolute(folder).make_preferred().native();
    constexpr std::wstring_view verbatim = LR"(\\?\)";
    if (full.starts_with(verbatim)) return Path(full + L"\\" + path_from(name).native());
    if (full.starts_with(LR"(\\)")) full = LR"(UNC\)" + full.substr(2);
    return Path(std::wstring(verbatim) + full + L"\\" + path_from(name).native());
}

platform::Handle open_entry(const Path& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
    platform::Handle opened =
        own(CreateFileW(path.c_str(), access, share, nullptr, disposition, own_entry | flags, nullptr));
    if (!opened) throw_last_error(path);
    return opened;
}

/// The entry's attributes; a link to another name is refused. A cloud drive's placeholder, which every folder of a
/// synced drive is, is a reparse point too, but no name surrogate: it stands for no other name, and is no link.
DWORD attributes_of(const platform::Handle& opened, const Path& path) {
    FILE_ATTRIBUTE_TAG_INFO about{};
    if (GetFileType(opened.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandleEx(opened.get(), FileAttributeTagInfo, &about, sizeof about)) {
        throw OsError(std::errc::invalid_argument, path);
    }
    if ((about.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(about.ReparseTag)) {
        throw OsError(std::errc::too_many_symbolic_link_levels, path);
    }
    return about.FileAttributes;
}

platform::Handle open_folder(const Path& path) {
    platform::Handle opened =
        open_entry(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL, share_but_delete, OPEN_EXISTING);
    if (!(attributes_of(opened, path) & FILE_ATTRIBUTE_DIRECTORY)) throw OsError(std::errc::not_a_directory, path);
    return opened;
}

/// The entry alone: a link to a folder is removed as a link, and a folder only when it is empty.
void remove_entry(const Path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
        throw_last_error(path);
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    const BOOL removed =
        attributes & FILE_ATTRIBUTE_DIRECTORY ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    if (!removed) throw_last_error(path);
}

}  // namespace

HeldFolder::HeldFolder(Path path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}

HeldFolder::HeldFolder(const Path& folder)
    : path_(folder), handle_(std::make_unique<Handle>(Handle{open_folder(folder)})) {}

HeldFolder::HeldFolder(HeldFolder&&) noexcept = default;
HeldFolder& HeldFolder::operator=(HeldFolder&&) noexcept = default;
HeldFolder::~HeldFolder() = default;

HeldFolder HeldFolder::folder(std::string_view name) const {
    Path path = entry_path(path_, name);
    auto handle = std::make_unique<Handle>(Handle{open_folder(path)});
    return {std::move(path), std::move(handle)};
}

HeldFolder HeldFolder::create_folder(std::string_view name) const {
    // What is made inside takes the rights that this folder passes on.
    if (!CreateDirectoryW(entry_path(path_, name).c_str(), nullptr)) throw_last_error(entry_path(path_, name));
    return folder(name);
}

Ownership HeldFolder::ownership() const { return ownership_of_open(handle_->folder.get(), path_); }

Ownership HeldFolder::ownership_of(std::string_view name) const {
    const Path path = entry_path(path_, name);
    return ownership_of_open(open_entry(path, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING)
                                 .get(),
                             path);
}

EntryIdentity HeldFolder::identity_of(std::string_view name) const {
    const Path path = entry_path(path_, name);
    return identity_of_open(
        open_entry(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING)
            .get(),
        path);
}

bool HeldFolder::changeable_by_others_than(const Account& account) const {
    return changeable_by_others_than_open(handle_->folder.get(), path_, account);
}

// By its path, which names this very folder for as long as it is held.
std::vector<std::string> HeldFolder::names() const {
    std::vector<std::string> found;
    for (const Path& entry : list_folder(path_)) found.push_back(file_name(entry));
    return found;
}

Path HeldFolder::location() const {
    const std::wstring found = final_path_of(handle_->folder.get());
    if (!found.empty()) return found;
    // GetFinalPathNameByHandleW, asked for a drive letter's path (VOLUME_NAME_DOS), fails with ERROR_PATH_NOT_FOUND
    // where the volume has no drive letter: the held folder is there all the same, so that is no "not found".
    const DWORD code = GetLastError();
    if (code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND) throw OsError(std::errc::no_such_device, path_);
    throw OsError(win32_error(code), path_);
}

Path HeldFolder::entry(std::string_view name) const { return entry_path(path_, name); }

std::string HeldFolder::read(std::string_view name, std::size_t limit) const {
    const Path path = entry_path(path_, name);
    const platform::Handle file = open_entry(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (attributes_of(file, path) & FILE_ATTRIBUTE_DIRECTORY) throw OsError(std::errc::is_a_directory, path);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) throw_last_error(path);
    return read_within(file, path, static_cast<std::uint64_t>(size.QuadPart), limit);
}

void HeldFolder::write_new(std::string_view name, std::string_view bytes) const {
    const Path path = entry_path(path_, name);
    remove_entry(path);
    write_durably(open_entry(path, GENERIC_WRITE, 0, CREATE_NEW), path, bytes);
}

// By their paths, which name these very folders for as long as they are held.
void HeldFolder::rename(std::string_view name, const HeldFolder& into, std::string_view new_name) const {
    const Path from = entry_path(path_, name);
    const Path to = entry_path(into.path_, new_name);
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) throw_last_error(from);
}

void HeldFolder::remove(std::string_view name) const { remove_entry(entry_path(path_, name)); }

// Each level is opened below the one held above it, by the folder's own opens.
HeldFolder held_without_links(const Path& folder) {
    HeldFolder held(folder.root_path());
    for (const Path& name : folder.relative_path()) {
        if (!name.empty()) held = held.folder(path_text(name));
    }
    return held;
}

}  // namespace kivrel::platform
