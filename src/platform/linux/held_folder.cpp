#include "platform/held_folder.h"

#include <dirent.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <array>
#include <climits>
#include <cstdio>

#include "platform/linux/beneath.h"
#include "platform/linux/descriptor.h"
#include "platform/linux/entry_ownership.h"
#include "platform/linux/held_native.h"
#include "platform/system_parts.h"

namespace kivrel::platform {

struct HeldFolder::Handle {
    explicit Handle(Descriptor opened) : folder(std::move(opened)) {}

    Descriptor folder;
};

namespace {

/// The entry of that name directly below the open folder, opened with `flags` as `open_beneath` opens.
Descriptor open_entry(int folder, const Path& folder_path, std::string_view name, int flags, mode_t mode = 0) {
    const std::array names{std::string(name)};
    return open_beneath(folder, folder_path, names, flags, mode);
}

struct stat require_kind(const Descriptor& opened, const Path& subject, mode_t kind) {
    struct stat status{};
    checked_call(subject, [&] { return fstat(opened.get(), &status); });
    if ((status.st_mode & S_IFMT) != kind) {
        throw OsError(kind == S_IFDIR ? std::errc::not_a_directory : std::errc::invalid_argument, subject);
    }
    return status;
}

/// The status of the entry of that name in the folder, the entry itself: a link is not followed.
struct stat entry_status(int folder, const Path& folder_path, std::string_view name) {
    const std::string entry = single_name(folder_path, name);
    struct stat status{};
    checked_call(folder_path / path_from(name),
                 [&] { return fstatat(folder, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW); });
    return status;
}

}  // namespace

HeldFolder::HeldFolder(Path path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}

HeldFolder::HeldFolder(const Path& folder) : path_(folder) {
    if (holds_nul(folder.native())) throw OsError(std::errc::invalid_argument, folder);
    handle_ = std::make_unique<Handle>(open_not_following(AT_FDCWD, folder, folder.c_str(), O_RDONLY | O_DIRECTORY));
}

int HeldFolderNative::descriptor(const HeldFolder& folder) { return folder.handle_->folder.get(); }

HeldFolder::HeldFolder(HeldFolder&&) noexcept = default;
HeldFolder& HeldFolder::operator=(HeldFolder&&) noexcept = default;
HeldFolder::~HeldFolder() = default;

void HeldFolder::make_private() const {
    checked_call(path_, [&] { return fchmod(handle_->folder.get(), 0700); });
}

// Nothing inherits on Linux: only a link is refused.
void HeldFolder::inherit_access(std::string_view name) const {
    if (S_ISLNK(entry_status(handle_->folder.get(), path_, name).st_mode))
        throw OsError(std::errc::too_many_symbolic_link_levels, path_ / path_from(name));
}

HeldFolder HeldFolder::again() const {
    return {path_,
            std::make_unique<Handle>(open_not_following(handle_->folder.get(), path_, ".", O_RDONLY | O_DIRECTORY))};
}

HeldFolder HeldFolder::folder(std::string_view name) const {
    Path subject = path_ / path_from(name);
    Descriptor opened = open_entry(handle_->folder.get(), path_, name, O_RDONLY | O_DIRECTORY);
    return {std::move(subject), std::make_unique<Handle>(std::move(opened))};
}

// The umask takes its bits from the mode given, as from one that a folder made by its path is given.
HeldFolder HeldFolder::create_folder(std::string_view name, NewFolder access) const {
    const std::string entry = single_name(path_, name);
    const mode_t mode = access == NewFolder::private_to_user ? 0700 : 0777;
    checked_call(path_ / path_from(name), [&] { return mkdirat(handle_->folder.get(), entry.c_str(), mode); });
    return folder(name);
}

Ownership HeldFolder::ownership() const {
    struct stat status{};
    checked_call(path_, [&] { return fstat(handle_->folder.get(), &status); });
    return ownership_from(status);
}

Ownership HeldFolder::ownership_of(std::string_view name) const {
    return ownership_from(entry_status(handle_->folder.get(), path_, name));
}

EntryIdentity HeldFolder::identity() const {
    struct stat status{};
    checked_call(path_, [&] { return fstat(handle_->folder.get(), &status); });
    return identity_from(status);
}

EntryIdentity HeldFolder::identity_of(std::string_view name) const {
    return identity_from(entry_status(handle_->folder.get(), path_, name));
}

bool HeldFolder::changeable_by_others_than(const Account& account) const {
    return platform::changeable_by_others_than(ownership(), account);
}

std::vector<std::string> HeldFolder::names() const {
    // A descriptor of its own, so that the listing's position is not shared with the held one.
    Descriptor listed = open_not_following(handle_->folder.get(), path_, ".", O_RDONLY | O_DIRECTORY);
    DIR* listing = fdopendir(listed.get());
    if (listing == nullptr) throw OsError(std::errc{errno}, path_);
    listed.release();
    std::vector<std::string> found;
    errno = 0;
    while (const dirent* entry = readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") found.emplace_back(name);
        errno = 0;
    }
    const int failure = errno;
    closedir(listing);
    if (failure != 0) throw OsError(std::errc{failure}, path_);
    return found;
}

// The link that the system keeps for the descriptor names where the folder lies now; it never leaves here.
Path HeldFolder::location() const {
    const std::string link = fmt::format("/proc/self/fd/{}", handle_->folder.get());
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlink(link.c_str(), target.data(), target.size());
    if (length < 0) throw OsError(std::errc{errno}, path_);
    target.resize(static_cast<std::size_t>(length));
    // A folder that is gone has no place: the system then names it as it was, marked deleted.
    if (!target.starts_with('/') || target.ends_with(" (deleted)"))
        throw OsError(std::errc::no_such_file_or_directory, path_);
    return Path(target);
}

Path HeldFolder::entry(std::string_view name) const {
    return Path(fmt::format("/proc/self/fd/{}/{}", handle_->folder.get(), single_name(path_, name)));
}

std::string HeldFolder::read(std::string_view name, std::size_t limit) const {
    const Path subject = path_ / path_from(name);
    // Without O_NONBLOCK, opening a named pipe would wait for its other end.
    const Descriptor file = open_entry(handle_->folder.get(), path_, name, O_RDONLY | O_NONBLOCK);
    const auto size = static_cast<std::uint64_t>(require_kind(file, subject, S_IFREG).st_size);
    return read_within(file, subject, size, limit);
}

void HeldFolder::write_new(std::string_view name, std::string_view bytes) const {
    const Path subject = path_ / path_from(name);
    const std::string entry = single_name(path_, name);
    const int folder = handle_->folder.get();
    if (unlinkat(folder, entry.c_str(), 0) != 0 && errno != ENOENT) {
        if (errno != EISDIR) throw OsError(std::errc{errno}, subject);
        checked_call(subject, [&] { return unlinkat(folder, entry.c_str(), AT_REMOVEDIR); });
    }
    write_durably(open_entry(folder, path_, name, O_WRONLY | O_CREAT | O_EXCL, 0644), subject, bytes);
}

void HeldFolder::rename(std::string_view name, const HeldFolder& into, std::string_view new_name) const {
    const std::string entry = single_name(path_, name);
    const std::string target = single_name(into.path_, new_name);
    checked_call(path_ / path_from(name), [&] {
        return renameat(handle_->folder.get(), entry.c_str(), into.handle_->folder.get(), target.c_str());
    });
}

void HeldFolder::remove(std::string_view name) const {
    const Path subject = path_ / path_from(name);
    const std::string entry = single_name(path_, name);
    const int folder = handle_->folder.get();
    if (unlinkat(folder, entry.c_str(), 0) == 0 || errno == ENOENT) return;
    if (errno != EISDIR) throw OsError(std::errc{errno}, subject);
    if (unlinkat(folder, entry.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) throw OsError(std::errc{errno}, subject);
}

// The folders on the way are resolved by the kernel in one call where it can, and are never held one by one then.
HeldFolder held_without_links(const Path& folder) {
    HeldFolder top(folder.root_path());
    Path held_path = top.path();
    std::vector<std::string> names;
    for (const Path& name : folder.relative_path()) {
        if (name.empty()) continue;
        names.push_back(path_text(name));
        held_path /= name;
    }
    if (names.empty()) return top;
    Descriptor opened = open_beneath(top.handle_->folder.get(), top.path(), names, O_RDONLY | O_DIRECTORY);
    return {std::move(held_path), std::make_unique<HeldFolder::Handle>(std::move(opened))};
}

}  // namespace kivrel::platform
