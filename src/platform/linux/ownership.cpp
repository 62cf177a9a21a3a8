#include "platform/ownership.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/linux/descriptor.h"
#include "platform/linux/entry_ownership.h"
#include "platform/system_parts.h"

namespace kivrel::platform {

Account Account::current() { return Account(std::to_string(geteuid())); }

bool Account::is_administrator() const { return id_ == "0"; }

std::string Account::name() const {
    const uid_t user = static_cast<uid_t>(std::stoul(id_));
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return id_;
    return entry.pw_name;
}

namespace {

/// The entry itself, a link not followed.
struct stat entry_status(const Path& path) {
    if (holds_nul(path.native())) throw OsError(std::errc::invalid_argument, path);
    struct stat status{};
    checked_call(path, [&] { return lstat(path.c_str(), &status); });
    return status;
}

}  // namespace

Ownership ownership_from(const struct stat& status) {
    const bool link = S_ISLNK(status.st_mode);
    const bool folder = S_ISDIR(status.st_mode);
    return {.owner = Account(std::to_string(status.st_uid)),
            .others_may_change = link || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0,
            .shields_entries = folder && (status.st_mode & (S_IXGRP | S_IXOTH)) == 0,
            // A folder has no other name: the system makes no hard link to one.
            .reached_otherwise = link || (!folder && status.st_nlink > 1)};
}

EntryIdentity identity_from(const struct stat& status) {
    EntryIdentity identity{.volume = status.st_dev};
    const auto inode = static_cast<std::uint64_t>(status.st_ino);
    for (std::size_t byte = 0; byte < sizeof(inode); ++byte)
        identity.file[identity.file.size() - 1 - byte] = static_cast<std::uint8_t>(inode >> (8 * byte));
    return identity;
}

Ownership ownership_of(const Path& path) { return ownership_from(entry_status(path)); }

EntryIdentity identity_of(const Path& path) { return identity_from(entry_status(path)); }

// Only its owner and root may change an entry that neither its group nor others may write.
bool changeable_by_others_than(const Ownership& ownership, const Account& account) {
    return ownership.others_may_change || !(ownership.owner == account || ownership.owner.is_administrator());
}

bool changeable_by_others_than(const Path& path, const Account& account) {
    return changeable_by_others_than(ownership_of(path), account);
}

bool is_private(const Path& path) {
    const struct stat status = entry_status(path);
    return !S_ISLNK(status.st_mode) && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

void make_private(const Path& path) {
    const struct stat status = entry_status(path);
    if (S_ISLNK(status.st_mode)) throw OsError(std::errc::too_many_symbolic_link_levels, path);
    const mode_t mode = S_ISDIR(status.st_mode) ? 0700 : 0600;
    // Refuses a link that took the entry's place meanwhile, rather than changing what it leads to.
    checked_call(path, [&] { return fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW); });
}

void inherit_access(const Path& path) {
    if (S_ISLNK(entry_status(path).st_mode)) throw OsError(std::errc::too_many_symbolic_link_levels, path);
}

}  // namespace kivrel::platform
