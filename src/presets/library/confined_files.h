// The files as a run with more rights than the user's changes them in trees the user can write: only below the roots
// that the run works on, and reached from them without a link, so that a link the user placed cannot lead a write,
// or the copy of what it points to, elsewhere.
#pragma once

#include <string_view>
#include <vector>

#include "platform/files.h"
#include "support/path.h"

namespace kivrel {

/// Each change passes on to `files` only where what it changes lies in one of `roots`, reached from it without a link,
/// checked as the change is made, since a link may have been put in place of a folder after a journal or a request
/// was checked. Otherwise it throws OsError (too many symbolic link levels). A name that is renamed or removed may
/// itself be a link, which neither follows. A copy from a file in one of `roots` is held to the same rule: it would
/// read through a link. A missing root, and the missing folders above it, are made where no link lies on the way to
/// them: a user's profile folders that UEVR has not made yet, say.
class ConfinedFiles : public platform::FileSystem {
public:
    ConfinedFiles(platform::FileSystem& files, std::vector<Path> roots) : files_(files), roots_(std::move(roots)) {}

    void write(const Path& path, std::string_view bytes) override;
    void copy(const Path& source, const Path& destination) override;
    void replace(const Path& source, const Path& destination) override;
    void remove(const Path& path) override;
    bool create_folder(const Path& path) override;
    void clear_readonly(const Path& path) override;

private:
    /// The whole path, or only the folder that it lies in.
    void require_reached(const Path& path) const;
    void require_parent_reached(const Path& path) const;
    bool is_root_or_above_one(const Path& path) const;

    platform::FileSystem& files_;
    std::vector<Path> roots_;
};

}  // namespace kivrel
