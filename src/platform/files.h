// Looking at files, and the narrow gate through which they are changed. Every failure is an OsError. A path that
// holds a NUL names no file: it is never cut short to one that does.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors.h"
#include "support/path.h"

namespace kivrel::platform {

class HeldFolder;

enum class FileKind { file, folder, other };

/// Who may reach a folder made in a held one: this user alone from its birth, whatever the umask (a folder the run
/// keeps to itself; on Windows also the system and the administrators, as `make_private` leaves it), or those the
/// system would let reach one made by its path (a driver that others' SteamVR loads).
enum class NewFolder { private_to_user, as_by_path };

struct FileStatus {
    FileKind kind;
    std::uint64_t size;
    /// Since the Unix epoch.
    std::chrono::nanoseconds modified;
};

/// Follows links.
FileStatus file_status(const Path& path);
/// The same, or nothing for whatever cannot be examined.
std::optional<FileStatus> find_file(const Path& path);

/// These follow links, and are false for whatever cannot be examined.
bool exists(const Path& path);
bool is_file(const Path& path);
bool is_folder(const Path& path);

/// Whether both name one file or folder, links followed. Throws OsError if either cannot be examined.
bool same_file(const Path& one, const Path& other);

/// Whether the last component is itself a symbolic link or a junction.
bool is_link(const Path& path);

/// The bytes from `offset` on, at most `limit` of them. To refuse a long file unread, ask for one byte too many.
/// Whatever is not a file, such as a device or a named pipe, is refused unread (invalid_argument).
std::string read_file(const Path& path, std::size_t limit = std::numeric_limits<std::size_t>::max(),
                      std::uint64_t offset = 0);

/// The children, each as `folder / name`, in the system's order.
std::vector<Path> list_folder(const Path& folder);

/// Those of `path` and its ancestors that are not folders yet, outermost first.
std::vector<Path> missing_folders(const Path& path);

/// Absolute, without "." and "..", and with links followed as far as the path exists. It need not exist.
Path resolve(const Path& path);

/// Equal for two spellings of one path: on Windows letter case and the kind of slash do not count. Nothing is
/// resolved.
std::string path_key(const Path& path);

inline bool same_path(const Path& one, const Path& other) { return path_key(one) == path_key(other); }

/// Whether `folder` is an ancestor of `path`, by whole components. Resolve both first.
bool is_inside(const Path& path, const Path& folder);

/// The names of `path` below `root`, when `path` begins with every component of `root`, compared as `path_key`
/// compares, and continues with at least one plain name: no "." or "..", which could lead out of `root` by the text
/// alone. Nothing is resolved.
std::optional<std::vector<std::string>> names_below(const Path& path, const Path& root);

/// Whether `path` lies below `root` by `names_below`, and no entry that exists along it below `root` is a symbolic
/// link or a junction: it is reached from `root` without leaving it. `root` itself may have been reached through
/// links.
bool reached_without_links(const Path& path, const Path& root);

/// A file as another is made of it, by a copy or where it is put back: its bytes, and what the new file takes beside
/// them. What is none, the new file gets as any new file does.
struct FileContent {
    std::string bytes;
    /// Linux: the permission bits. Windows: the attributes that a copy keeps (read-only, hidden, system, archive).
    std::optional<std::uint32_t> mode;
    /// Of the last access and the last change, since the Unix epoch.
    std::optional<std::array<std::chrono::nanoseconds, 2>> times;
    /// Linux: the numbers of the owner and of the group. Windows keeps none: a new file there takes the access list
    /// that its folder passes on, as the other files of the folder have it, which is what a file put back should have.
    std::optional<std::array<std::uint32_t, 2>> owner;
};

/// The file that the path leads to, links followed, all of it from one opening. Whatever is not a file, such as a
/// device or a named pipe, is refused unread (invalid_argument).
FileContent content_of(const Path& path);
/// The same of the entry of that name directly in a held folder, the entry itself: a link is refused (too many
/// symbolic link levels), and never followed.
FileContent content_in(const HeldFolder& folder, std::string_view name);

/// For work that is done as far as it can be: false if it ended in an OsError.
bool succeeds(auto&& work) {
    try {
        work();
        return true;
    } catch (const OsError&) {
        return false;
    }
}

/// How a line of a text file ends on this system.
std::string_view line_end();

/// Every change to files goes through here, so that a test can override an operation and make it fail.
class FileSystem {
public:
    FileSystem() = default;
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;
    virtual ~FileSystem() = default;

    /// Creates a new file, or truncates one that has no other name: one with another, as a hard link gives it, is
    /// refused (too many links), since writing it would change a file elsewhere. The bytes are on the disk when it
    /// returns. A link at the name is refused as one (too many symbolic link levels) and not followed, as no file that
    /// is written here is meant to be reached through one.
    virtual void write(const Path& path, std::string_view bytes);
    /// Content, time stamps and permissions, of what the source's name leads to; overwrites, as `write` does.
    virtual void copy(const Path& source, const Path& destination);
    /// Renames in one step, over an existing file.
    virtual void replace(const Path& source, const Path& destination);
    /// A file, a link or an empty folder. One that is missing is no error.
    virtual void remove(const Path& path);
    /// False if the folder was there already. Its parent must exist.
    virtual bool create_folder(const Path& path);
    /// Clears Windows's read-only attribute. Does nothing elsewhere, nor for a missing file.
    virtual void clear_readonly(const Path& path);
    /// A file, as a change remembers it before it replaces it, to put it back as it was: read as `content_of` reads
    /// it, with the rights of this user, through the user's links. One that confines its changes reads as it changes.
    /// Throws OsError.
    virtual FileContent read(const Path& path);
    /// The same three changes directly in held folders, as `HeldFolder::write_new`, `HeldFolder::rename` and
    /// `HeldFolder::remove` make them: never through a link, nor in another folder put in the place of one.
    virtual void write_in(const HeldFolder& folder, std::string_view name, std::string_view bytes);
    virtual void replace_in(const HeldFolder& folder, std::string_view name, const HeldFolder& into,
                            std::string_view new_name);
    virtual void remove_in(const HeldFolder& folder, std::string_view name);
    /// A new folder directly in a held one, as `HeldFolder::create_folder` makes it. Hold it with `HeldFolder::folder`.
    /// Throws OsError, also when the name is taken.
    virtual void create_folder_in(const HeldFolder& folder, std::string_view name, NewFolder access);

    /// Makes a new file directly in a held folder and gives it, through the handle that writes it, what `content`
    /// carries beside its bytes. Where this process may not give it another owner, as a user's may not, it stays its
    /// own. A name that is taken is refused, a link there as one (too many symbolic link levels) and anything else as
    /// there already (file exists): so it is never written through a link, nor through a file that was there.
    virtual void copy_in(const HeldFolder& folder, std::string_view name, const FileContent& content);
    /// The same in the folder that the path's links lead to.
    virtual void write_like(const Path& path, const FileContent& content);
    /// Clears Windows's read-only attribute of the entry directly in a held folder, the entry itself: a link is
    /// refused (too many symbolic link levels). Does nothing elsewhere, nor for a missing entry.
    virtual void clear_readonly_in(const HeldFolder& folder, std::string_view name);

    /// With any missing ancestors.
    void create_folders(const Path& path);
    /// With all that is in it, read-only or not. Links are removed, never followed. One that is missing is no error.
    void remove_tree(const Path& path);
};

/// The real one. It has no state.
FileSystem& local_files();

/// A new folder of this user's in the system's temporary location, which is looked up afresh each time. It stays
/// until its caller removes it.
Path create_temporary_folder(std::string_view prefix);

/// A folder made by `create_temporary_folder`, which goes with its holder.
class TemporaryFolder {
public:
    explicit TemporaryFolder(std::string_view prefix);
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    /// Cleans up, as far as it can.
    ~TemporaryFolder();

    const Path& path() const { return path_; }

    /// Removes the folder with all that is in it. May be repeated.
    void cleanup() { local_files().remove_tree(path_); }

private:
    Path path_;
};

}  // namespace kivrel::platform
