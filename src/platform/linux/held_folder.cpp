#include "platform/held_folder.h"

#include <dirent.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <climits>
#include <cstdio>

#include "platform/linux/descriptor.h"
#include "platform/linux/entry_ownership.h"
#include "platform/system_parts.h"

namespace kivrel::platform {

struct HeldFolder::Handle {
    explicit Handle(int number) : folder(number) {}

    Descriptor folder;
};

namespace {

/// A single name, never a path: the system must not walk anywhere from here.
const char* entry_name(const Path& folder, std::string_view name, std::string& storage) {
    storage = name;
    if (storage.empty() || storage == "." || storage == ".." || storage.find('/') != std::string::npos ||
        holds_nul(storage)) {
        throw OsError(std::errc::invalid_argument, folder / path_from(name));
    }
    return storage.c_str();
}

int open_at(int folder, const Path& subject, const char* name, int flags, mode_t mode = 0) {
    return checked_call(subject, [&] { return openat(folder, name, flags | O_CLOEXEC | O_NOFOLLOW, mode); });
}

/// A folder, opened without following a link. A link is refused as one (too many symbolic link levels), though the
/// system calls it no folder.
int open_folder_at(int folder, const Path& subject, const char* name) {
    const int opened = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (opened >= 0) return opened;
    const int failure = errno;
    struct stat status{};
    if (failure == ENOTDIR && fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
        throw OsError(std::errc::too_many_symbolic_link_levels, subject);
    if (failure == EINTR) return open_folder_at(folder, subject, name);
    throw OsError(std::errc{failure}, subject);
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
    std::string storage;
    const char* entry = entry_name(folder_path, name, storage);
    struct stat status{};
    checked_call(folder_path / path_from(name), [&] { return fstatat(folder, entry, &status, AT_SYMLINK_NOFOLLOW); });
    return status;
}

}  // namespace

HeldFolder::HeldFolder(Path path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}

HeldFolder::HeldFolder(const Path& folder) : path_(folder) {
    if (holds_nul(folder.native())) throw OsError(std::errc::invalid_argument, folder);
    handle_ = std::make_unique<Handle>(open_folder_at(AT_FDCWD, folder, folder.c_str()));
}

HeldFolder::HeldFolder(HeldFolder&&) noexcept = default;
HeldFolder& HeldFolder::operator=(HeldFolder&&) noexcept = default;
HeldFolder::~HeldFolder() = default;

HeldFolder HeldFolder::folder(std::string_view name) const {
    std::string storage;
    const Path subject = path_ / path_from(name);
    const int opened = open_folder_at(handle_->folder.get(), subject, entry_name(path_, name, storage));
    return {subject, std::make_unique<Handle>(opened)};
}

HeldFolder HeldFolder::create_folder(std::string_view name) const {
    std::string storage;
    const Path subject = path_ / path_from(name);
    const char* entry = entry_name(path_, name, storage);
    checked_call(subject, [&] { return mkdirat(handle_->folder.get(), entry, 0700); });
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

EntryIdentity HeldFolder::identity_of(std::string_view name) const {
    return identity_from(entry_status(handle_->folder.get(), path_, name));
}

bool HeldFolder::changeable_by_others_than(const Account& account) const {
    return platform::changeable_by_others_than(ownership(), account);
}

std::vector<std::string> HeldFolder::names() const {
    // A descriptor of its own, so that the listing's position is not shared with the held one.
    const int listed = open_at(handle_->folder.get(), path_, ".", O_RDONLY | O_DIRECTORY);
    DIR* listing = fdopendir(listed);
    if (listing == nullptr) {
        const int failure = errno;
        ::close(listed);
        throw OsError(std::errc{failure}, path_);
    }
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
    std::string storage;
    return Path(fmt::format("/proc/self/fd/{}/{}", handle_->folder.get(), entry_name(path_, name, storage)));
}

std::string HeldFolder::read(std::string_view name, std::size_t limit) const {
    std::string storage;
    const Path subject = path_ / path_from(name);
    // Without O_NONBLOCK, opening a named pipe would wait for its other end.
    const Descriptor file(
        open_at(handle_->folder.get(), subject, entry_name(path_, name, storage), O_RDONLY | O_NONBLOCK));
    const auto size = static_cast<std::uint64_t>(require_kind(file, subject, S_IFREG).st_size);
    return read_within(file, subject, size, limit);
}

void HeldFolder::write_new(std::string_view name, std::string_view bytes) const {
    std::string storage;
    const Path subject = path_ / path_from(name);
    const char* entry = entry_name(path_, name, storage);
    const int folder = handle_->folder.get();
    if (unlinkat(folder, entry, 0) != 0 && errno != ENOENT) {
        if (errno != EISDIR) throw OsError(std::errc{errno}, subject);
        checked_call(subject, [&] { return unlinkat(folder, entry, AT_REMOVEDIR); });
    }
    write_durably(Descriptor(open_at(folder, subject, entry, O_WRONLY | O_CREAT | O_EXCL, 0644)), subject, bytes);
}

void HeldFolder::rename(std::string_view name, const HeldFolder& into, std::string_view new_name) const {
    std::string storage;
    std::string new_storage;
    const char* entry = entry_name(path_, name, storage);
    const char* target = entry_name(into.path_, new_name, new_storage);
    checked_call(path_ / path_from(name),
                 [&] { return renameat(handle_->folder.get(), entry, into.handle_->folder.get(), target); });
}

void HeldFolder::remove(std::string_view name) const {
    std::string storage;
    const Path subject = path_ / path_from(name);
    const char* entry = entry_name(path_, name, storage);
    const int folder = handle_->folder.get();
    if (unlinkat(folder, entry, 0) == 0 || errno == ENOENT) return;
    if (errno != EISDIR) throw OsError(std::errc{errno}, subject);
    if (unlinkat(folder, entry, AT_REMOVEDIR) != 0 && errno != ENOENT) throw OsError(std::errc{errno}, subject);
}

}  // namespace kivrel::platform
