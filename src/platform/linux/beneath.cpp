#include "platform/linux/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <atomic>
#include <cstdint>

#include "platform/system_parts.h"

namespace kivrel::platform {
namespace {

constexpr std::uint64_t beneath_without_links = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;

/// glibc has no wrapper for openat2. -1 with errno where it fails.
long openat2_call(int folder, const char* relative, int flags, mode_t mode, std::uint64_t resolve) {
    open_how how{};
    how.flags = static_cast<std::uint32_t>(flags);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;  // The kernel refuses a mode that nothing is created with.
    how.resolve = resolve;
    return syscall(SYS_openat2, folder, relative, &how, sizeof how);
}

/// How openat2 says that this process cannot use it: a kernel without it (ENOSYS), a seccomp filter that refuses the
/// calls it does not know (EPERM or ENOSYS), a kernel that knows an older struct or fewer flags (E2BIG, EINVAL).
/// EPERM and EINVAL may also be the answer of one call for its own file: a harmless call tells the two apart.
bool may_be_unusable(int failure) {
    return failure == ENOSYS || failure == EPERM || failure == E2BIG || failure == EINVAL;
}

/// Whether openat2 as `open_beneath` calls it works for this process: tried on the working folder, only looked at.
bool openat2_usable() {
    const long tried = openat2_call(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0, beneath_without_links);
    if (tried >= 0) {
        ::close(static_cast<int>(tried));
        return true;
    }
    return !may_be_unusable(errno);
}

std::atomic<Resolution>& chosen() {
    static std::atomic<Resolution> way{openat2_usable() ? Resolution::in_one_call : Resolution::level_by_level};
    return way;
}

/// The folders that `names` lead to below `folder`, each opened below the one before, only to look beneath it, with
/// `subject` following them. The last held; none for no names, where the way ends at `folder` itself.
Descriptor walk_folders(int folder, Path& subject, std::span<const std::string> names) {
    Descriptor held(-1);
    for (const std::string& name : names) {
        subject /= path_from(name);
        held = open_not_following(held.get() >= 0 ? held.get() : folder, subject, name.c_str(), O_PATH | O_DIRECTORY);
    }
    return held;
}

Descriptor open_level_by_level(int folder, const Path& folder_path, std::span<const std::string> names, int flags,
                               mode_t mode) {
    Path subject = folder_path;
    const Descriptor way = walk_folders(folder, subject, names.first(names.size() - 1));
    subject /= path_from(names.back());
    return open_not_following(way.get() >= 0 ? way.get() : folder, subject, names.back().c_str(), flags, mode);
}

/// -1 with errno where it fails.
long open_in_one_call(int folder, std::span<const std::string> names, int flags, mode_t mode) {
    std::string relative = names.front();
    for (const std::string& name : names.subspan(1)) relative.append("/").append(name);
    // RESOLVE_NO_SYMLINKS refuses a link at the end as well, and as one; with O_NOFOLLOW beside it, the kernel would
    // call a link where a folder is asked for no folder.
    for (;;) {
        const long opened = openat2_call(folder, relative.c_str(), flags | O_CLOEXEC, mode, beneath_without_links);
        if (opened >= 0 || errno != EINTR) return opened;
    }
}

bool is_single(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos && !holds_nul(name);
}

Path named(Path path, std::span<const std::string> names) {
    for (const std::string& name : names) path /= path_from(name);
    return path;
}

}  // namespace

std::string single_name(const Path& folder, std::string_view name) {
    if (!is_single(name)) throw OsError(std::errc::invalid_argument, folder / path_from(name));
    return std::string(name);
}

Descriptor open_not_following(int folder, const Path& subject, const char* name, int flags, mode_t mode) {
    for (;;) {
        const int opened = openat(folder, name, flags | O_CLOEXEC | O_NOFOLLOW, mode);
        if (opened >= 0) return Descriptor(opened);
        const int failure = errno;
        if (failure == EINTR) continue;
        struct stat status{};
        if (failure == ENOTDIR && fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
            throw OsError(std::errc::too_many_symbolic_link_levels, subject);
        throw OsError(std::errc{failure}, subject);
    }
}

Descriptor open_beneath(int folder, const Path& folder_path, std::span<const std::string> names, int flags,
                        mode_t mode) {
    if (names.empty()) throw OsError(std::errc::invalid_argument, folder_path);
    for (std::size_t level = 0; level < names.size(); ++level) {
        if (!is_single(names[level]))
            throw OsError(std::errc::invalid_argument, named(folder_path, names.first(level + 1)));
    }

    if (chosen().load() == Resolution::in_one_call) {
        const long opened = open_in_one_call(folder, names, flags, mode);
        if (opened >= 0) return Descriptor(static_cast<int>(opened));
        const int failure = errno;
        if (!may_be_unusable(failure) || openat2_usable()) {
            // The one call does not say at which level the way ended: a walk of the folders on it names the level,
            // as the walk level by level would, where the tree is still as it was.
            Path subject = folder_path;
            walk_folders(folder, subject, names.first(names.size() - 1));
            throw OsError(std::errc{failure}, named(folder_path, names));
        }
        chosen().store(Resolution::level_by_level);
    }
    return open_level_by_level(folder, folder_path, names, flags, mode);
}

Resolution resolution() noexcept { return chosen().load(); }

void resolve_by(Resolution way) noexcept { chosen().store(way); }

}  // namespace kivrel::platform
