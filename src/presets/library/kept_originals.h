// What a change keeps of the files that it replaces, so that none is lost where it cannot be undone.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/held_folder.h"
#include "support/json.h"

namespace kivrel {

/// A name for a new folder of an operation's: `prefix` and a random suffix, which another user cannot tell before.
std::string scratch_name(std::string_view prefix);

/// The text that the user sees for an error: all of our own message, or `what()` of another.
std::string error_text(const std::exception& error);
std::string error_text(const std::exception_ptr& error);

/// Writes `bytes` as the file of that name directly in the held folder, replacing one that is there in one step,
/// through a temporary sibling named with this process: never through a link, nor in another folder put in its place.
void replace_whole_in(platform::FileSystem& files, const platform::HeldFolder& folder, std::string_view name,
                      std::string_view bytes);

/// Copies of files, each with the path it came from, in a folder of their own: "index.json" lists every path, and
/// the name of its copy, or null for one that did not exist, with what else the file carried that a file put back
/// takes (`platform::FileContent`: its permissions, owner and times, as far as the platform gives them). Each is
/// written through the held folder, whose privacy the copies and the index share: it must be private from its birth.
class KeptOriginals {
public:
    /// The folder, held by the caller for as long as this lives.
    explicit KeptOriginals(const platform::HeldFolder& folder) : folder_(folder) {}
    KeptOriginals(const KeptOriginals&) = delete;
    KeptOriginals& operator=(const KeptOriginals&) = delete;

    /// For messages: what lies there now may be another folder.
    const Path& folder() const { return folder_.path(); }

    /// Saves a copy of the file, if there is one, and notes the path and what else it carries for the index.
    void keep(platform::FileSystem& files, const Path& path, const std::optional<platform::FileContent>& content);
    /// The same of bytes alone, which are put back as a new file is made.
    void keep(platform::FileSystem& files, const Path& path, const std::optional<std::string>& bytes);
    /// Replaces the index in one step, so that it lists every copy that was kept, and never half of them.
    void write_index(platform::FileSystem& files) const;

private:
    const platform::HeldFolder& folder_;
    JsonArray index_;
};

/// A file as a folder of kept originals holds it.
struct KeptFile {
    Path path;
    /// Nothing for a file that was not there. Beside the bytes, what the index recorded of the file; an index of an
    /// earlier version recorded nothing, and the file is put back as a new file is made.
    std::optional<platform::FileContent> content;
    /// The index names a copy that cannot be read.
    bool lost = false;

    /// The bytes alone.
    std::optional<std::string> bytes() const { return content ? std::optional(content->bytes) : std::nullopt; }
};

/// What the index of the held folder of kept originals lists, in its order; nothing when there is no index yet. The
/// index and the copies are read through the folder, never through a link; a copy that is no plain name of the
/// folder's own, or what the index records of a file that no file can carry, is refused with
/// ControllerDeploymentError, and a copy that is a link counts as lost. So is a folder, an index or a copy that this
/// user may not trust (`platform::is_trusted`).
std::vector<KeptFile> read_kept_originals(const platform::HeldFolder& folder);

/// Throws ControllerDeploymentError, with `error` nested: its text, `marker`, the folder, "）：" and the failures
/// joined by "；". For an undo that could not put everything back.
[[noreturn]] void throw_incomplete_rollback(const std::exception_ptr& error, std::string_view marker,
                                            const Path& folder, const std::vector<std::string>& failures);

}  // namespace kivrel
