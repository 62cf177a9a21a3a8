#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <limits>

#include "platform/held_folder.h"
#include "platform/linux/beneath.h"
#include "platform/linux/descriptor.h"
#include "platform/linux/held_native.h"
#include "platform/system_parts.h"

namespace kivrel::platform {
namespace {

using Stat = struct stat;

const char* c_path(const Path& path) {
    if (holds_nul(path.native())) throw OsError(std::errc::invalid_argument, path);
    return path.c_str();
}

void throw_if(std::error_code error, const Path& path) {
    if (error) throw OsError(std::errc{error.value()}, path);
}

// Without O_NONBLOCK, opening a named pipe would wait for its other end.
Descriptor open_file(const Path& path, int flags) {
    return Descriptor(checked_call(path, [&] { return open(c_path(path), flags | O_CLOEXEC | O_NONBLOCK, 0666); }));
}

Stat stat_of(const Path& path) {
    Stat status{};
    checked_call(path, [&] { return stat(c_path(path), &status); });
    return status;
}

/// The file at the name itself, never what a link put there leads to: a run with more rights than the user's would
/// otherwise write, or give a mode to, a file that the user chose, or make one where the link points. A new file is
/// made new, so that none of another's is opened in its place; `mode` is what it starts with. A file that is there
/// already is refused where it has another name (too many links), as a hard link gives it: writing it would change
/// a file elsewhere that the writer never looked at, perhaps one that only the writer may change.
Descriptor open_for_writing(const Path& path, mode_t mode) {
    constexpr int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    for (;;) {
        if (const int made = open(c_path(path), flags | O_CREAT | O_EXCL, mode); made >= 0) return Descriptor(made);
        if (errno == EEXIST) break;
        if (errno != EINTR) throw OsError(std::errc{errno}, path);
    }
    Descriptor file(checked_call(path, [&] { return open(c_path(path), flags); }));
    Stat status{};
    checked_call(path, [&] { return fstat(file.get(), &status); });
    if (S_ISREG(status.st_mode) && status.st_nlink > 1) throw OsError(std::errc::too_many_links, path);
    checked_call(path, [&] { return ftruncate(file.get(), 0); });
    return file;
}

/// What is read must be a file or a folder: a device such as /dev/zero would never end, and a named pipe would wait
/// for its writer.
Stat readable_status(const Descriptor& file, const Path& path) {
    Stat status{};
    checked_call(path, [&] { return fstat(file.get(), &status); });
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) throw OsError(std::errc::invalid_argument, path);
    return status;
}

/// The open file whole: its bytes, and its permissions, times and owner as they were when it was opened.
FileContent content_from(const Descriptor& file, const Path& subject) {
    const Stat status = readable_status(file, subject);
    const auto since_epoch = [](const timespec& time) {
        return std::chrono::seconds{time.tv_sec} + std::chrono::nanoseconds{time.tv_nsec};
    };
    return {.bytes = read_from(file, subject, std::numeric_limits<std::size_t>::max()),
            .mode = status.st_mode & 0777U,
            .times = std::array{since_epoch(status.st_atim), since_epoch(status.st_mtim)},
            .owner = std::array<std::uint32_t, 2>{status.st_uid, status.st_gid}};
}

/// What a new file is made with: private, where it is to take the mode of another, so that the bytes of a file that
/// others may not read are never open to them; else as any new file is.
mode_t made_mode(const FileContent& content) { return content.mode ? 0600 : 0666; }

/// Gives the file, through its own handle, what `content` carries beside the bytes, once they are written: the owner
/// first, as a change of owner may clear what the mode then gives. A user's process may give no other owner: the
/// file it makes stays its own.
void give_traits(const Descriptor& file, const Path& subject, const FileContent& content) {
    if (content.owner) {
        const auto [user, group] = *content.owner;
        Stat made{};
        checked_call(subject, [&] { return fstat(file.get(), &made); });
        if ((made.st_uid != user || made.st_gid != group) && fchown(file.get(), user, group) != 0) {
            const int failure = errno;
            if (failure != EPERM || geteuid() == 0) throw OsError(std::errc{failure}, subject);
        }
    }
    if (content.mode) checked_call(subject, [&] { return fchmod(file.get(), *content.mode & 0777U); });
    if (content.times) {
        const auto as_time = [](std::chrono::nanoseconds since_epoch) {
            const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
            return timespec{.tv_sec = seconds.count(), .tv_nsec = (since_epoch - seconds).count()};
        };
        const std::array times{as_time((*content.times)[0]), as_time((*content.times)[1])};
        checked_call(subject, [&] { return futimens(file.get(), times.data()); });
    }
}

FileStatus status_from(const Stat& status) {
    const FileKind kind = S_ISREG(status.st_mode)   ? FileKind::file
                          : S_ISDIR(status.st_mode) ? FileKind::folder
                                                    : FileKind::other;
    constexpr std::time_t latest = 9'000'000'000;  // As many seconds as fit in the nanoseconds.
    const std::chrono::seconds seconds{std::clamp(status.st_mtim.tv_sec, -latest, latest)};
    return {kind, static_cast<std::uint64_t>(status.st_size),
            seconds + std::chrono::nanoseconds{status.st_mtim.tv_nsec}};
}

/// False if the name is taken.
bool make_folder(const Path& path, mode_t mode) {
    return checked_call(path, [&] { return mkdir(c_path(path), mode) == 0 ? 1 : errno == EEXIST ? 0 : -1; }) == 1;
}

/// Goes from the resolved folder `reached` along `route`. Unlike weakly_canonical, this also follows a link whose
/// target is missing, and one that comes after "missing/..": either could lead out of a folder unnoticed.
Path follow(Path reached, const Path& route, int& links_left) {
    for (const Path& component : route) {
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            reached = reached.parent_path();
            continue;
        }
        Path next = reached / component;
        std::error_code not_a_link;
        const Path target = std::filesystem::read_symlink(next, not_a_link);
        if (!not_a_link && --links_left < 0) throw OsError(std::errc::too_many_symbolic_link_levels, next);
        reached = not_a_link ? std::move(next) : follow(std::move(reached), target, links_left);
    }
    return reached;
}

}  // namespace

FileStatus file_status(const Path& path) { return status_from(stat_of(path)); }

std::optional<FileStatus> find_file(const Path& path) {
    Stat status{};
    if (holds_nul(path.native()) || stat(path.c_str(), &status) != 0) return std::nullopt;
    return status_from(status);
}

bool same_file(const Path& one, const Path& other) {
    const Stat first = stat_of(one);
    const Stat second = stat_of(other);
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool is_link(const Path& path) {
    Stat status{};
    return !holds_nul(path.native()) && lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

std::string read_file(const Path& path, std::size_t limit, std::uint64_t offset) {
    const Descriptor file = open_file(path, O_RDONLY);
    readable_status(file, path);  // As on Windows.
    return read_from(file, path, limit, offset);
}

std::vector<Path> list_folder(const Path& folder) {
    std::vector<Path> children;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(c_path(folder), error), end; !error && entry != end;
         entry.increment(error)) {
        children.push_back(entry->path());
    }
    throw_if(error, folder);
    return children;
}

Path resolve(const Path& path) {
    // The system would open no such path, and walking one from a damaged file takes quadratic time.
    if (path.native().size() >= PATH_MAX) throw OsError(std::errc::filename_too_long, path);
    std::error_code error;
    Path start = path.is_absolute() ? Path("/") : std::filesystem::current_path(error);
    throw_if(error, path);
    int links_left = 40;
    return follow(std::move(start), c_path(path), links_left);
}

std::string path_key(const Path& path) { return path.native(); }

std::string_view line_end() { return "\n"; }

bool create_private_folder(const Path& path) { return make_folder(path, 0700); }

void FileSystem::write(const Path& path, std::string_view bytes) {
    write_durably(open_for_writing(path, 0666), path, bytes);
}

FileContent content_of(const Path& path) { return content_from(open_file(path, O_RDONLY), path); }

// Relative to the held descriptor, never on from the entry.
FileContent content_in(const HeldFolder& folder, std::string_view name) {
    const Path subject = folder.path() / path_from(name);
    const std::string entry = single_name(folder.path(), name);
    return content_from(
        open_not_following(HeldFolderNative::descriptor(folder), subject, entry.c_str(), O_RDONLY | O_NONBLOCK),
        subject);
}

// The source's bytes, time and mode come from one open file, and go to one. A copy is this process's own.
void FileSystem::copy(const Path& source, const Path& destination) {
    FileContent content = content_of(source);
    content.owner.reset();
    const Descriptor to = open_for_writing(destination, made_mode(content));
    write_durably(to, destination, content.bytes);
    give_traits(to, destination, content);
}

void FileSystem::copy_in(const HeldFolder& folder, std::string_view name, const FileContent& content) {
    const Path subject = folder.path() / path_from(name);
    const std::string entry = single_name(folder.path(), name);
    const int held = HeldFolderNative::descriptor(folder);
    const int made = openat(held, entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                            made_mode(content));
    if (made < 0) {
        const int failure = errno;
        struct stat status{};
        // The system tells a link at the name by its name being taken, as it tells any other entry.
        if (failure == EEXIST && fstatat(held, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(status.st_mode))
            throw OsError(std::errc::too_many_symbolic_link_levels, subject);
        throw OsError(std::errc{failure}, subject);
    }
    const Descriptor file(made);
    write_durably(file, subject, content.bytes);
    give_traits(file, subject, content);
}

void FileSystem::replace(const Path& source, const Path& destination) {
    checked_call(destination, [&] { return std::rename(c_path(source), c_path(destination)); });
}

void FileSystem::remove(const Path& path) {
    checked_call(path, [&] { return std::remove(c_path(path)) == 0 || errno == ENOENT ? 0 : -1; });
}

bool FileSystem::create_folder(const Path& path) {
    if (make_folder(path, 0777)) return true;
    if (!is_folder(path)) throw OsError(std::errc::file_exists, path);
    return false;
}

void FileSystem::clear_readonly(const Path& /*path*/) {}

void FileSystem::clear_readonly_in(const HeldFolder& /*folder*/, std::string_view /*name*/) {}

}  // namespace kivrel::platform
