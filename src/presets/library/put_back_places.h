// Where the undo of an interrupted operation may put files back. What its journal names is input: anyone who can
// write beside it may have planted it. So each path that it names must be one that the operation would compute
// itself, reached without following a link out of the tree that it works on.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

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

}  // namespace kivrel
