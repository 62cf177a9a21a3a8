#include "presets/library/confined_files.h"

#include <algorithm>

namespace kivrel {

void ConfinedFiles::require_reached(const Path& path) const {
    if (std::ranges::none_of(roots_, [&](const Path& root) { return platform::reached_without_links(path, root); }))
        throw OsError(std::errc::too_many_symbolic_link_levels, path);
}

void ConfinedFiles::require_parent_reached(const Path& path) const {
    const Path parent = path.parent_path();
    if (std::ranges::none_of(roots_, [&](const Path& root) {
            return platform::same_path(parent, root) || platform::reached_without_links(parent, root);
        }))
        throw OsError(std::errc::too_many_symbolic_link_levels, path);
}

bool ConfinedFiles::is_root_or_above_one(const Path& path) const {
    return std::ranges::any_of(roots_, [&](const Path& root) {
        return platform::same_path(path, root) || platform::names_below(root, path).has_value();
    });
}

void ConfinedFiles::write(const Path& path, std::string_view bytes) {
    require_reached(path);
    files_.write(path, bytes);
}

void ConfinedFiles::copy(const Path& source, const Path& destination) {
    require_reached(destination);
    // A copy through a link would put the bytes of what it points to, read with this process's rights, in the tree.
    if (std::ranges::any_of(roots_, [&](const Path& root) { return platform::names_below(source, root).has_value(); }))
        require_reached(source);
    files_.copy(source, destination);
}

void ConfinedFiles::replace(const Path& source, const Path& destination) {
    require_parent_reached(source);
    require_parent_reached(destination);
    files_.replace(source, destination);
}

void ConfinedFiles::remove(const Path& path) {
    require_parent_reached(path);
    files_.remove(path);
}

bool ConfinedFiles::create_folder(const Path& path) {
    // A root was resolved, so no link lay above it then: one that lies there now was put there since.
    if (!is_root_or_above_one(path) || !platform::reached_without_links(path, path.root_path())) {
        require_parent_reached(path);
    }
    return files_.create_folder(path);
}

void ConfinedFiles::clear_readonly(const Path& path) {
    require_parent_reached(path);
    files_.clear_readonly(path);
}

}  // namespace kivrel
