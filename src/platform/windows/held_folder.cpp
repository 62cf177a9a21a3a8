#include "platform/held_folder.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "platform/system_parts.h"
#include "platform/windows/entry_ownership.h"
#include "platform/windows/handle.h"
#include "platform/windows/held_native.h"
#include "platform/windows/native_files.h"
#include "platform/windows/win32.h"

namespace kivrel::platform {

struct HeldFolder::Handle {
    platform::Handle folder;
};

namespace {

/// Neither this folder nor, on NTFS, any of its ancestors can be renamed or removed while this is open.
constexpr DWORD share_but_delete = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD folder_access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL;

/// An entry of a held folder: its single name as the system takes it, and a path that names it in messages.
struct Entry {
    std::wstring name;
    Path subject;
};

/// A single name, never a path: the system must not walk anywhere from the held folder, nor open a stream (":").
Entry entry_of(const Path& folder, std::string_view name) {
    Path subject = folder / path_from(name);
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string_view::npos ||
        holds_nul(name)) {
        throw OsError(std::errc::invalid_argument, subject);
    }
    return {widen(name), std::move(subject)};
}

/// The entry's attributes; a link to another name is refused, and a cloud drive's placeholder is none.
DWORD attributes_of(const platform::Handle& opened, const Path& path) {
    const std::optional<FILE_ATTRIBUTE_TAG_INFO> about = attributes_and_tag(opened.get());
    if (GetFileType(opened.get()) != FILE_TYPE_DISK || !about) throw OsError(std::errc::invalid_argument, path);
    if (names_another(*about)) throw OsError(std::errc::too_many_symbolic_link_levels, path);
    return about->FileAttributes;
}

/// The folder at the path, opened as itself: a link there is refused. This is where a hold begins.
platform::Handle open_folder(const Path& path) {
    if (holds_nul(path.native())) throw OsError(std::errc::invalid_argument, path);
    platform::Handle opened = own(CreateFileW(path.c_str(), folder_access, share_but_delete, nullptr, OPEN_EXISTING,
                                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!opened) throw_last_error(path);
    if (!(attributes_of(opened, path) & FILE_ATTRIBUTE_DIRECTORY)) throw OsError(std::errc::not_a_directory, path);
    return opened;
}

/// The folder directly inside of that name, opened as itself: a link there is refused.
platform::Handle folder_in(HANDLE folder, const Entry& entry) {
    platform::Handle opened = native::open_below(folder, entry.name, {folder_access, share_but_delete}, entry.subject);
    if (!(attributes_of(opened, entry.subject) & FILE_ATTRIBUTE_DIRECTORY)) {
        throw OsError(std::errc::not_a_directory, entry.subject);
    }
    return opened;
}

/// The entry alone: a link is removed as a link, and a folder only when it is empty. A missing one is no error.
void remove_in(HANDLE folder, const Entry& entry) {
    platform::Handle opened;
    try {
        opened = native::open_below(folder, entry.name,
                                    {DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, share_all}, entry.subject);
    } catch (const OsError& error) {
        if (error.code() == std::errc::no_such_file_or_directory) return;
        throw;
    }
    native::remove(opened.get(), entry.subject);
}

/// The names in the folder, read through an opening of its own, so that two listings never share a place in it.
std::vector<std::string> names_in(HANDLE folder, const Path& subject) {
    // "ReOpenFile function (winbase.h)": a new opening of the very object that the handle holds, with a place of
    // its own in a listing.
    const platform::Handle listing = own(
        ReOpenFile(folder, FILE_LIST_DIRECTORY, share_all, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!listing) throw_last_error(subject);
    std::vector<std::string> found;
    std::vector<std::uint64_t> block(8192);  // Aligned as the entries are.
    for (FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;; kind = FileIdBothDirectoryInfo) {
        if (!GetFileInformationByHandleEx(listing.get(), kind, block.data(),
                                          static_cast<DWORD>(block.size() * sizeof(std::uint64_t)))) {
            // An empty drive lacks even ".", and so has no first entry.
            const DWORD error = GetLastError();
            if (error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND) return found;
            throw OsError(win32_error(error), subject);
        }
        for (const auto* at = reinterpret_cast<const std::byte*>(block.data());;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") found.push_back(narrow(name));
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
}

/// The path of an entry of the folder that lies at `folder`. Win32 drops a final dot or space from a name ("x."
/// names "x"), which a path that begins with "\\?\" is kept from: such a name is spelled so.
Path spelled_exactly(std::wstring folder, const std::wstring& name) {
    if (!name.ends_with(L'.') && !name.ends_with(L' ')) return Path(folder + L"\\" + name);
    constexpr std::wstring_view verbatim = LR"(\\?\)";
    if (folder.starts_with(LR"(\\)")) folder = LR"(UNC\)" + folder.substr(2);
    return Path(std::wstring(verbatim) + folder + L"\\" + name);
}

/// Why the system could not tell where a held folder lies. "GetFinalPathNameByHandleW function (fileapi.h)": asked
/// for a drive letter's path (VOLUME_NAME_DOS), it fails with ERROR_PATH_NOT_FOUND where the volume has no drive
/// letter: the held folder is there all the same, so that is no "not found".
[[noreturn]] void throw_unlocated(const Path& folder) {
    const DWORD code = GetLastError();
    if (code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND) throw OsError(std::errc::no_such_device, folder);
    throw OsError(win32_error(code), folder);
}

}  // namespace

HeldFolder::HeldFolder(Path path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}

HeldFolder::HeldFolder(const Path& folder)
    : path_(folder), handle_(std::make_unique<Handle>(Handle{open_folder(folder)})) {}

platform::Handle HeldFolderNative::open(const HeldFolder& folder, std::string_view name, const native::Opening& how) {
    const Entry entry = entry_of(folder.path_, name);
    return native::open_below(folder.handle_->folder.get(), entry.name, how, entry.subject);
}

std::optional<platform::Handle> HeldFolderNative::open_unless_pending(const HeldFolder& folder, std::string_view name,
                                                                      const native::Opening& how) {
    const Entry entry = entry_of(folder.path_, name);
    return native::open_below_unless_pending(folder.handle_->folder.get(), entry.name, how, entry.subject);
}

HeldFolder::HeldFolder(HeldFolder&&) noexcept = default;
HeldFolder& HeldFolder::operator=(HeldFolder&&) noexcept = default;
HeldFolder::~HeldFolder() = default;

HeldFolder HeldFolder::folder(std::string_view name) const {
    Entry entry = entry_of(path_, name);
    auto handle = std::make_unique<Handle>(Handle{folder_in(handle_->folder.get(), entry)});
    return {std::move(entry.subject), std::move(handle)};
}

// What is made inside takes the rights that this folder passes on.
// A private folder is private from its first instant: one opened in it before its list were set would keep the
// rights that the folder around it passes on, for as long as that opening lasts.
HeldFolder HeldFolder::create_folder(std::string_view name, NewFolder access) const {
    Entry entry = entry_of(path_, name);
    std::optional<PrivateSecurity> security;
    if (access == NewFolder::private_to_user) security.emplace(Account::current().id(), true, entry.subject);
    platform::Handle made = native::open_below(handle_->folder.get(), entry.name,
                                               {.access = folder_access,
                                                .share = share_but_delete,
                                                .create = true,
                                                .folder = true,
                                                .security = security ? security->descriptor() : nullptr},
                                               entry.subject);
    return {std::move(entry.subject), std::make_unique<Handle>(Handle{std::move(made)})};
}

Ownership HeldFolder::ownership() const { return ownership_of_open(handle_->folder.get(), path_); }

Ownership HeldFolder::ownership_of(std::string_view name) const {
    const Entry entry = entry_of(path_, name);
    return ownership_of_open(native::open_below(handle_->folder.get(), entry.name,
                                                {READ_CONTROL | FILE_READ_ATTRIBUTES, share_all}, entry.subject)
                                 .get(),
                             entry.subject);
}

EntryIdentity HeldFolder::identity() const { return identity_of_open(handle_->folder.get(), path_); }

EntryIdentity HeldFolder::identity_of(std::string_view name) const {
    const Entry entry = entry_of(path_, name);
    return identity_of_open(
        native::open_below(handle_->folder.get(), entry.name, {FILE_READ_ATTRIBUTES, share_all}, entry.subject).get(),
        entry.subject);
}

bool HeldFolder::changeable_by_others_than(const Account& account) const {
    return changeable_by_others_than_open(handle_->folder.get(), path_, account);
}

// "ReOpenFile function (winbase.h)": a new opening of the very object that the handle holds, with the rights to
// change its access list, which the hold does not take.
void HeldFolder::make_private() const {
    const platform::Handle opened =
        own(ReOpenFile(handle_->folder.get(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES, share_all,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!opened) throw_last_error(path_);
    make_private_open(opened.get(), path_);
}

void HeldFolder::inherit_access(std::string_view name) const {
    const Entry entry = entry_of(path_, name);
    const platform::Handle opened = native::open_below(
        handle_->folder.get(), entry.name, {READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES, share_all}, entry.subject);
    inherit_access_open(opened.get(), entry.subject);
}

// "DuplicateHandle function (handleapi.h)": the same opening of the folder, with the same access and sharing.
HeldFolder HeldFolder::again() const {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle_->folder.get(), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        throw_last_error(path_);
    }
    return {path_, std::make_unique<Handle>(Handle{platform::Handle(copy)})};
}

std::vector<std::string> HeldFolder::names() const { return names_in(handle_->folder.get(), path_); }

Path HeldFolder::location() const {
    const std::wstring found = final_path_of(handle_->folder.get());
    if (found.empty()) throw_unlocated(path_);
    return found;
}

// Where this very folder lies, read from its handle and not from a path that a junction on the way could turn.
Path HeldFolder::entry(std::string_view name) const {
    const Entry entry = entry_of(path_, name);
    const std::wstring found = final_path_of(handle_->folder.get());
    if (!found.empty()) return spelled_exactly(found, entry.name);
    // A volume without a drive letter is reached by its volume GUID path ("GetFinalPathNameByHandleW function
    // (fileapi.h)"), which is spelled verbatim already.
    const std::wstring by_volume = fetch_text([&](wchar_t* buffer, DWORD size) {
        return GetFinalPathNameByHandleW(handle_->folder.get(), buffer, size, VOLUME_NAME_GUID);
    });
    if (by_volume.empty()) throw_unlocated(path_);
    return Path(by_volume + L"\\" + entry.name);
}

std::string HeldFolder::read(std::string_view name, std::size_t limit) const {
    const Entry entry = entry_of(path_, name);
    const platform::Handle file =
        native::open_below(handle_->folder.get(), entry.name, {GENERIC_READ, FILE_SHARE_READ}, entry.subject);
    if (attributes_of(file, entry.subject) & FILE_ATTRIBUTE_DIRECTORY) {
        throw OsError(std::errc::is_a_directory, entry.subject);
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) throw_last_error(entry.subject);
    return read_within(file, entry.subject, static_cast<std::uint64_t>(size.QuadPart), limit);
}

void HeldFolder::write_new(std::string_view name, std::string_view bytes) const {
    const Entry entry = entry_of(path_, name);
    remove_in(handle_->folder.get(), entry);
    write_durably(native::open_below(handle_->folder.get(), entry.name,
                                     {.access = GENERIC_WRITE, .share = 0, .create = true}, entry.subject),
                  entry.subject, bytes);
}

void HeldFolder::rename(std::string_view name, const HeldFolder& into, std::string_view new_name) const {
    const Entry entry = entry_of(path_, name);
    const Entry target = entry_of(into.path_, new_name);
    const platform::Handle moved = native::open_below(handle_->folder.get(), entry.name,
                                                      {DELETE | FILE_READ_ATTRIBUTES, share_all}, entry.subject);
    native::rename(moved.get(), into.handle_->folder.get(), target.name, entry.subject);
}

void HeldFolder::remove(std::string_view name) const { remove_in(handle_->folder.get(), entry_of(path_, name)); }

// Each level is opened below the one held above it, by the folder's own opens.
HeldFolder held_without_links(const Path& folder) {
    HeldFolder held(folder.root_path());
    for (const Path& name : folder.relative_path()) {
        if (!name.empty()) held = held.folder(path_text(name));
    }
    return held;
}

}  // namespace kivrel::platform
