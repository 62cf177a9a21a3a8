// The files as a run with more rights than the user's changes them in trees the user can write: only below the roots
// that the run works on, and reached from them without a link, so that a link the user placed cannot lead a write,
// or the copy of what it points to, elsewhere.
#pragma once

#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/held_folder.h"
#include "support/path.h"

namespace kivrel {

/// How a root is taken where the path that it is given by leads through a link: as the user's own move of a tree,
/// which it was when the roots were judged (as a library moved to another drive and linked from its place is when a
/// recovery meets it); or as a link put there since, where the roots were given resolved (as an elevated copy's are).
enum class LinkedRoots { moved_by_the_user, put_there_since };

/// Each change passes on to `files` only where what it changes lies below one of `roots`: a path outside every root is
/// refused with an OsError that says so.
///
/// Each root is taken where it leads when the roots are given, or, with `LinkedRoots::put_there_since`, is refused for
/// good where it leads elsewhere than it is spelled.
///
/// A change, and a read of a file below a root, walk from the top of the file system to the folder that holds the
/// entry, each level opened below the one above without following a link (`platform::HeldFolder`), and act through
/// that folder alone (`platform::FileSystem::copy_in`, `replace_in`, `remove_in`, `clear_readonly_in`,
/// `platform::content_in`). So a link put in the place of a root, or of a folder above or below it, before the walk or
/// after it, leads nothing elsewhere: the walk refuses it (too many symbolic link levels), or the change is made in the
/// very folder that was walked.
///
/// A folder is made through the folder just above it, held in the same way (`platform::FileSystem::create_folder_in`),
/// and gets what one made by its path gets there. So a missing root is made, and the missing folders above it: a
/// user's profile folders that UEVR has not made yet, say. A link anywhere on the way to the new folder, put there
/// before or in the instant of the making, is refused (too many symbolic link levels) or leads nothing elsewhere.
class ConfinedFiles : public platform::FileSystem {
public:
    ConfinedFiles(platform::FileSystem& files, std::vector<Path> roots, LinkedRoots linked);

    void write(const Path& path, std::string_view bytes) override;
    void write_like(const Path& path, const platform::FileContent& content) override;
    void copy(const Path& source, const Path& destination) override;
    void replace(const Path& source, const Path& destination) override;
    void remove(const Path& path) override;
    bool create_folder(const Path& path) override;
    void clear_readonly(const Path& path) override;
    /// A run with more rights than the user's would otherwise read, and perhaps put back where the user may read it,
    /// what a link put on the way leads to.
    platform::FileContent read(const Path& path) override;
    /// A held folder was judged by its holder: these pass on as they are.
    void write_in(const platform::HeldFolder& folder, std::string_view name, std::string_view bytes) override;
    void replace_in(const platform::HeldFolder& folder, std::string_view name, const platform::HeldFolder& into,
                    std::string_view new_name) override;
    void remove_in(const platform::HeldFolder& folder, std::string_view name) override;
    void create_folder_in(const platform::HeldFolder& folder, std::string_view name,
                          platform::NewFolder access) override;
    void copy_in(const platform::HeldFolder& folder, std::string_view name,
                 const platform::FileContent& content) override;
    void clear_readonly_in(const platform::HeldFolder& folder, std::string_view name) override;

private:
    struct Root {
        Path given;
        Path resolved;
    };

    /// The path as it lies below a root, its folder reached there without a link, and the root's name for it.
    struct Reached {
        platform::HeldFolder folder;
        Path path;
    };

    /// Nothing where no root holds it.
    std::optional<Reached> reached(const Path& path) const;
    Reached required(const Path& path) const;
    /// The folder in which the folder of `path` is made, reached without a link, and the root's name for that folder.
    Reached above_new_folder(const Path& path) const;
    /// Makes the file new in the folder that the walk to `path` ends in.
    void create_file(const Path& path, const platform::FileContent& content);
    /// The root that is `path`, in either spelling.
    const Root* root_at(const Path& path) const;
    bool is_above_a_root(const Path& path) const;

    platform::FileSystem& files_;
    /// A root whose resolved path is empty leads through a link put there since, and so nowhere.
    std::vector<Root> roots_;
};

}  // namespace kivrel
