/*
 * Judges the paths that a journal records and confines the changes that an undo then makes. The
 * two place checks are plain predicates, and refuse_foreign_entry turns a refusal into an
 * exception. ConfinedFiles repeats the link check before each change and only then forwards it to
 * the wrapped file system, which it holds by reference and which must outlive it.
 */
#include "presets/library/put_back.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/files.h"
#include "presets/deployment_error.h"

namespace kivrel {

bool is_put_back_place(const std::vector<PutBackPlace>& places, const Path& recorded) {
    return std::ranges::any_of(places, [&](const PutBackPlace& place) {
        const std::optional<std::vector<std::string>> names = platform::names_below(recorded, place.folder);
        // Depth counts names: with depth 2 below /lib, /lib/a/b passes and /lib/a does not. The
        // same place must meet every condition.
        return names && (!place.depth || names->size() == *place.depth) &&
               (place.only_name.empty() || platform::same_path(path_from(names->back()), path_from(place.only_name))) &&
               platform::reached_without_links(recorded, place.folder);
    });
}

bool is_put_back_folder(const std::vector<PutBackPlace>& places, const Path& recorded, const Path& file) {
    return platform::names_below(file, recorded) && std::ranges::any_of(places, [&](const PutBackPlace& place) {
               return platform::reached_without_links(recorded, place.folder);
           });
}

// One root that reaches the path is enough; with no roots, everything is refused.
void ConfinedFiles::require_reached(const Path& path) const {
    if (std::ranges::none_of(roots_, [&](const Path& root) { return platform::reached_without_links(path, root); }))
        throw OsError(std::errc::too_many_symbolic_link_levels, path);
}

void ConfinedFiles::require_parent_reached(const Path& path) const {
    const Path parent = path.parent_path();
    // The parent may be a root itself, so an entry directly in a root passes.
    if (std::ranges::none_of(roots_, [&](const Path& root) {
            return platform::same_path(parent, root) || platform::reached_without_links(parent, root);
        }))
        throw OsError(std::errc::too_many_symbolic_link_levels, path);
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
    // Both ends are checked before anything moves, so a source outside the roots is refused too.
    require_parent_reached(source);
    require_parent_reached(destination);
    files_.replace(source, destination);
}

void ConfinedFiles::remove(const Path& path) {
    require_parent_reached(path);
    files_.remove(path);
}

bool ConfinedFiles::create_folder(const Path& path) {
    require_parent_reached(path);
    return files_.create_folder(path);
}

void ConfinedFiles::clear_readonly(const Path& path) {
    require_parent_reached(path);
    files_.clear_readonly(path);
}

void refuse_foreign_entry(std::string_view what, std::string_view recorded) {
    throw ControllerDeploymentError(fmt::format("操作日志中的{}不属于本操作: {}", what, recorded));
}

bool is_plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) return false;
    const Path path = path_from(name);
    // The backslash needs its own test: on POSIX it is an ordinary character, so a\b would count
    // as one component.
    return !path.has_root_path() && std::distance(path.begin(), path.end()) == 1 &&
           name.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace kivrel
