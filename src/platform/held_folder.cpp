#include "platform/held_folder.h"

#include <optional>

namespace kivrel::platform {

void FileSystem::write_in(const HeldFolder& folder, std::string_view name, std::string_view bytes) {
    folder.write_new(name, bytes);
}

void FileSystem::replace_in(const HeldFolder& folder, std::string_view name, const HeldFolder& into,
                            std::string_view new_name) {
    folder.rename(name, into, new_name);
}

void FileSystem::remove_in(const HeldFolder& folder, std::string_view name) { folder.remove(name); }

HeldFolder held_without_links(const Path& folder) {
    HeldFolder held(folder.root_path());
    for (const Path& name : folder.relative_path()) {
        if (!name.empty()) held = held.folder(path_text(name));
    }
    return held;
}

void remove_tree_in(FileSystem& files, const HeldFolder& folder, std::string_view name) {
    std::optional<HeldFolder> inner;
    try {
        inner.emplace(folder.folder(name));
    } catch (const OsError& error) {
        // A link, a file, or nothing at all: what the name holds goes itself.
        const std::error_code code = error.code();
        if (code != std::errc::too_many_symbolic_link_levels && code != std::errc::not_a_directory &&
            code != std::errc::no_such_file_or_directory) {
            throw;
        }
        files.remove_in(folder, name);
        return;
    }
    for (const std::string& child : inner->names()) remove_tree_in(files, *inner, child);
    inner.reset();  // On Windows a held folder cannot be removed.
    files.remove_in(folder, name);
}

}  // namespace kivrel::platform
