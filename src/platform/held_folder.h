// A folder held open, so that what is judged of it, read from it and written into it is of this very folder, even
// when its path is renamed, exchanged with another folder, or a link put in place of it or of an entry, while it is
// held. For a folder that someone else may change: judge it by `ownership`, then act only through it.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/ownership.h"
#include "support/errors.h"
#include "support/path.h"

namespace kivrel::platform {

class HeldFolder {
public:
    /// Throws OsError if the path is no folder, or is itself a link.
    explicit HeldFolder(const Path& folder);
    HeldFolder(HeldFolder&&) noexcept;
    HeldFolder& operator=(HeldFolder&&) noexcept;
    ~HeldFolder();

    /// The path it was opened by, for messages: what lies there now may be another folder.
    const Path& path() const { return path_; }

    /// Who owns this very folder and who else may change it, read from what is held and not from its path.
    Ownership ownership() const;
    /// The same of an entry directly inside, the entry itself: a link is not followed, and counts as one that others
    /// may change. Throws OsError.
    Ownership ownership_of(std::string_view name) const;
    /// Which entry this very folder is, read from what is held: equal to what `identity_of` told of it by its name in
    /// the folder above only where that name still led to it. Throws OsError.
    EntryIdentity identity() const;
    /// Which entry directly inside has the name, the entry itself: a link is not followed. Throws OsError.
    EntryIdentity identity_of(std::string_view name) const;
    /// Whether an account other than `account`, the system and the administrators may change this very folder, as
    /// `platform::changeable_by_others_than` tells of a path.
    bool changeable_by_others_than(const Account& account) const;
    /// Leaves any access to this very folder to its owner, the system and the administrators, as
    /// `platform::make_private` does to a path. Throws OsError.
    void make_private() const;
    /// Lets the entry directly inside of that name, the entry itself and never a link, take the access of this
    /// folder with all that is in it, as `platform::inherit_access` does to a path. Throws OsError.
    void inherit_access(std::string_view name) const;
    /// The names of the entries directly inside, in the system's order.
    std::vector<std::string> names() const;

    /// This very folder, held once more: it stays held as long as either hold lasts.
    HeldFolder again() const;
    /// A folder directly inside this one, held as well. A link is refused.
    HeldFolder folder(std::string_view name) const;
    /// Makes a new folder directly inside this one, reachable as `access` says, and holds it. Throws OsError, also
    /// when the name is taken.
    HeldFolder create_folder(std::string_view name, NewFolder access = NewFolder::private_to_user) const;

    /// A path by which this process alone reaches the entry of this very folder while it is held, whatever anyone
    /// renames or links meanwhile: on Windows where the folder really lies, read from what is held, which cannot
    /// change while it is held, and on Linux a path through the held descriptor. Only to hand a file that this process
    /// put there to code that reads by path; never for what is recorded, changed or shown, which names `path()`.
    Path entry(std::string_view name) const;
    /// Where this very folder lies now, resolved: read from what is held, and not looked up by its path again.
    Path location() const;

    /// The bytes of a regular file directly inside. A link, a folder or a device is refused with an OsError, and so
    /// is a file of more than `limit` bytes (`std::errc::file_too_large`): by its size, before anything is read, and
    /// by what is read, never more than one byte past the limit, when it grows meanwhile.
    std::string read(std::string_view name, std::size_t limit = std::numeric_limits<std::size_t>::max()) const;

    /// Removes whatever has the name, a link itself and never its target, then creates a new file of that name
    /// and writes the bytes. It never writes through a link. Throws OsError.
    void write_new(std::string_view name, std::string_view bytes) const;

    /// Renames the entry directly inside to `new_name` directly in `into`, in one step and over an existing file: the
    /// entry itself, a link not followed. Throws OsError.
    void rename(std::string_view name, const HeldFolder& into, std::string_view new_name) const;
    /// Removes the entry directly inside of that name: a file, a link itself and never its target, or a folder that
    /// is empty. A missing entry is no error. Throws OsError.
    void remove(std::string_view name) const;

private:
    struct Handle;

    HeldFolder(Path path, std::unique_ptr<Handle> handle);

    // Holds the folder at the end of its walk, which may take every level at once and hold none of them.
    friend HeldFolder held_without_links(const Path& folder);
    // Lends the system's handle to the file code of this platform, which opens entries relative to it.
    friend struct HeldFolderNative;

    Path path_;
    std::unique_ptr<Handle> handle_;
};

/// The folder of that absolute path, each level opened below the one above without following a link: a link
/// anywhere on the way is refused (too many symbolic link levels), a missing level is not found, and ".." is refused
/// as an invalid argument, each naming the level. Give it resolved. On Linux the kernel takes every level at once
/// where it can (openat2), and the walk holds only the folder at its end.
HeldFolder held_without_links(const Path& folder);

/// Removes the entry of `folder` of that name with all that lies in it, each folder below opened and held in turn
/// without following a link, and each removal made through `files` (`FileSystem::remove_in`). So a folder exchanged for
/// another, or a link put in its place, once it was opened, reaches nothing: a link is removed itself, never followed,
/// and a folder put in place of one that was emptied stays, as its removal fails. A missing entry is no error.
void remove_tree_in(FileSystem& files, const HeldFolder& folder, std::string_view name);

}  // namespace kivrel::platform
