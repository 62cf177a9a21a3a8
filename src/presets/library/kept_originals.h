// What a change keeps of the files that it replaces, so that none is lost where it cannot be undone.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "support/json.h"

namespace kivrel {

/// Creates a new folder named `prefix` and a random suffix in `parent`, never taking over one that exists. Missing
/// ancestors are created first.
Path new_scratch_folder(platform::FileSystem& files, const Path& parent, std::string_view prefix);

/// The text that the user sees for an error: all of our own message, or `what()` of another.
std::string error_text(const std::exception& error);
std::string error_text(const std::exception_ptr& error);

/// Copies of files, each with the path it came from, in a folder of their own: "index.json" lists every path, and
/// the name of its copy, or null for one that did not exist. The index and each copy are private to their owner.
class KeptOriginals {
public:
    /// The folder must exist.
    explicit KeptOriginals(Path folder) : folder_(std::move(folder)) {}

    const Path& folder() const { return folder_; }

    /// Saves a copy of the bytes, if there are any, and notes the path for the index.
    void keep(platform::FileSystem& files, const Path& path, const std::optional<std::string>& bytes);
    /// Replaces the index in one step, so that it lists every copy that was kept, and never half of them.
    void write_index(platform::FileSystem& files) const;

private:
    Path folder_;
    JsonArray index_;
};

/// A file as a folder of kept originals holds it.
struct KeptFile {
    Path path;
    /// Nothing for a file that was not there.
    std::optional<std::string> bytes;
    /// The index names a copy that cannot be read.
    bool lost = false;
};

/// What the index of a folder of kept originals lists, in its order; nothing when there is no index yet. The index
/// and the copies are read through the held folder, never through a link; a copy that is no plain name of the
/// folder's own is refused with ControllerDeploymentError, and one that is a link counts as lost. So is a folder, an
/// index or a copy that this user may not trust (`platform::is_trusted`).
std::vector<KeptFile> read_kept_originals(const Path& folder);

/// Throws ControllerDeploymentError, with `error` nested: its text, `marker`, the folder, "）：" and the failures
/// joined by "；". For an undo that could not put everything back.
[[noreturn]] void throw_incomplete_rollback(const std::exception_ptr& error, std::string_view marker,
                                            const Path& folder, const std::vector<std::string>& failures);

}  // namespace kivrel
