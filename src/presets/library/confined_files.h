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

/// Where a root is a link, whether it was so when the roots were judged, as a tree that the user moved elsewhere and
/// linked from its place is when a recovery meets it; or not, as the roots that an elevated copy was given, each
/// resolved or held by the folder it was judged by, and any missing folder below that one.
enum class LinkedRoots { moved_by_the_user, put_there_since };

/// Each change passes on to `files` only where what it changes lies below one of `roots`, and then through the folders
/// that lead to it from there, each opened in turn without following a link (`platform::HeldFolder`). A root found to
/// be a link is refused where it was judged as no link (`LinkedRoots::put_there_since`): a link that the user puts
/// where a missing root would be made, after the judgement, leads nothing there. Otherwise the link must lead where it
/// did when the root was given. So a link, or another folder, put in place of the root or of a folder below it after a
/// journal or a request was checked reaches nothing: the change throws OsError (too many symbolic link levels). A path
/// lies below a root as the root is given, or as it resolves: so a root given through a folder that the caller holds
/// (`HeldFolder::reach`) is reached through that very folder, while the operation names its files by where they lie. A
/// name that is renamed or removed may itself be a link, which neither follows; one that is written may not, and the
/// write itself refuses it (`platform::FileSystem::write`). A copy from a file below one of `roots` is held to the same
/// rule: it would read through a link. A missing root is made as it is given, and the missing folders above it where no
/// link lies on the way to them: a user's profile folders that UEVR has not made yet, say.
class ConfinedFiles : public platform::FileSystem {
public:
    ConfinedFiles(platform::FileSystem& files, std::vector<Path> roots, LinkedRoots linked);

    void write(const Path& path, std::string_view bytes) override;
    void copy(const Path& source, const Path& destination) override;
    void replace(const Path& source, const Path& destination) override;
    void remove(const Path& path) override;
    bool create_folder(const Path& path) override;
    void clear_readonly(const Path& path) override;
    /// Through the folder that holds it, reached from its root as a change is: a run with more rights than the user's
    /// would otherwise read, and perhaps put back where the user may read it, what a link put on the way leads to.
    std::string read(const Path& path) override;

private:
    struct Root {
        Path given;
        Path resolved;
    };

    /// A path below a root, as this process reaches it through the folder that holds it, which is kept open for as
    /// long as the change lasts.
    struct Reached {
        platform::HeldFolder folder;
        Path path;
    };

    /// The root, opened as it is given, or where a link that it is given as leads, where such a link may be there;
    /// refused where it no longer leads where it did when it was given.
    platform::HeldFolder opened(const Root& root) const;
    /// The whole path, or only the folder that it lies in, may not be a link. Nothing where no root holds it.
    std::optional<Reached> reached(const Path& path, bool whole) const;
    Reached required(const Path& path, bool whole) const;
    /// The root that is `path`, in either spelling.
    const Root* root_at(const Path& path) const;
    bool is_above_a_root(const Path& path) const;

    platform::FileSystem& files_;
    std::vector<Root> roots_;
    LinkedRoots linked_;
};

}  // namespace kivrel
