// Where the undo of an interrupted operation may put files back. What its journal names is input: anyone who can
// write beside it may have planted it. So each path that it names must be one that the operation would compute
// itself, reached without following a link out of the tree that it works on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "support/path.h"

namespace kivrel {

/// A folder that an operation computes itself from the trees that it works on, and where below it the files lie.
struct PutBackPlace {
    Path folder;
    /// How many names below the folder a file lies; none for any depth.
    std::optional<std::size_t> depth = std::nullopt;
    /// The one name that a file there may have, if only one.
    std::string_view only_name = {};
};

/// Whether the recorded path is one of a place's, by its text alone, and reached from that place's folder without
/// a link.
bool is_put_back_place(const std::vector<PutBackPlace>& places, const Path& recorded);

/// Whether the recorded folder is an ancestor of `file`, by its text, and lies below a place's folder, reached from it
/// without a link: a folder that writing the file may have created.
bool is_put_back_folder(const std::vector<PutBackPlace>& places, const Path& recorded, const Path& file);

/// The files as an undo changes them: each change passes on to `files` only where what it changes lies in one of
/// `roots`, reached from it without a link, checked as the change is made, since a link may have been put in place
/// of a folder after the journal was checked. Otherwise it throws OsError (too many symbolic link levels). A name
/// that is renamed or removed may itself be a link, which neither follows. A copy from a file in one of `roots` is
/// held to the same rule: it would read through a link.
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

    platform::FileSystem& files_;
    std::vector<Path> roots_;
};

/// Throws ControllerDeploymentError: the journal of an interrupted operation names what is no part of it.
[[noreturn]] void refuse_foreign_entry(std::string_view what, std::string_view recorded);

/// Whether `name` is one plain entry name, as a kept copy has in the folder that keeps it.
bool is_plain_name(std::string_view name);

}  // namespace kivrel
