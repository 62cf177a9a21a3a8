#include "presets/library/confined_files.h"

#include <fmt/format.h>

#include <algorithm>

namespace kivrel {
namespace {

[[noreturn]] void refuse_link(const Path& path) { throw OsError(std::errc::too_many_symbolic_link_levels, path); }

[[noreturn]] void refuse_outside(const Path& path) {
    throw OsError(fmt::format("{} 不在本操作改动的目录之内，本操作不改动它", path_text(path)));
}

}  // namespace

ConfinedFiles::ConfinedFiles(platform::FileSystem& files, std::vector<Path> roots, LinkedRoots linked) : files_(files) {
    for (Path& given : roots) {
        Path resolved = given;
        platform::succeeds([&] { resolved = platform::resolve(given); });
        // Given resolved, it leads elsewhere only through a link put there since: nothing is reached through it.
        if (linked == LinkedRoots::put_there_since && !platform::same_path(resolved, given)) resolved.clear();
        roots_.push_back({std::move(given), std::move(resolved)});
    }
}

std::optional<ConfinedFiles::Reached> ConfinedFiles::reached(const Path& path) const {
    for (const Root& root : roots_) {
        std::optional<std::vector<std::string>> names = platform::names_below(path, root.given);
        if (!names && !root.resolved.empty()) names = platform::names_below(path, root.resolved);
        if (!names) continue;
        if (root.resolved.empty()) refuse_link(root.given);
        platform::HeldFolder folder = platform::held_without_links(root.resolved);
        Path entry = root.resolved;
        for (std::size_t level = 0; level + 1 < names->size(); ++level) {
            folder = folder.folder((*names)[level]);
            entry /= path_from((*names)[level]);
        }
        entry /= path_from(names->back());
        return Reached{std::move(folder), std::move(entry)};
    }
    return std::nullopt;
}

ConfinedFiles::Reached ConfinedFiles::required(const Path& path) const {
    std::optional<Reached> found = reached(path);
    if (!found) refuse_outside(path);
    return std::move(*found);
}

const ConfinedFiles::Root* ConfinedFiles::root_at(const Path& path) const {
    const auto found = std::ranges::find_if(roots_, [&](const Root& root) {
        return platform::same_path(path, root.given) ||
               (!root.resolved.empty() && platform::same_path(path, root.resolved));
    });
    return found == roots_.end() ? nullptr : &*found;
}

bool ConfinedFiles::is_above_a_root(const Path& path) const {
    return std::ranges::any_of(roots_, [&](const Root& root) {
        return platform::names_below(root.given, path).has_value() ||
               (!root.resolved.empty() && platform::names_below(root.resolved, path).has_value());
    });
}

void ConfinedFiles::create_file(const Path& path, const platform::FileContent& content) {
    const Reached target = required(path);
    files_.copy_in(target.folder, file_name(path), content);
}

void ConfinedFiles::write(const Path& path, std::string_view bytes) {
    create_file(path, {.bytes = std::string(bytes)});
}

void ConfinedFiles::write_like(const Path& path, const platform::FileContent& content) { create_file(path, content); }

// A copy from below a root through a link would put the bytes of what it points to, read with this process's rights,
// in the tree. A copy is this process's own, as any new file is.
void ConfinedFiles::copy(const Path& source, const Path& destination) {
    const std::optional<Reached> from = reached(source);
    platform::FileContent content =
        from ? platform::content_in(from->folder, file_name(source)) : platform::content_of(source);
    content.owner.reset();
    create_file(destination, content);
}

void ConfinedFiles::replace(const Path& source, const Path& destination) {
    const Reached from = required(source);
    const Reached target = required(destination);
    files_.replace_in(from.folder, file_name(source), target.folder, file_name(destination));
}

void ConfinedFiles::remove(const Path& path) {
    const Reached target = required(path);
    files_.remove_in(target.folder, file_name(path));
}

ConfinedFiles::Reached ConfinedFiles::above_new_folder(const Path& path) const {
    if (const Root* root = root_at(path)) {
        if (root->resolved.empty()) refuse_link(path);
        return {platform::held_without_links(root->resolved.parent_path()), root->resolved};
    }
    // A root was resolved, so no link lay above it then: one that lies there now was put there since.
    if (is_above_a_root(path)) return {platform::held_without_links(path.parent_path()), path};
    return required(path);
}

// Made through the folder just above it, so that a link put on the way in the instant before leads it nowhere: the
// walk to that folder refused it, or the new folder lies in the very folder that was walked.
bool ConfinedFiles::create_folder(const Path& path) {
    const Reached above = above_new_folder(path);
    const std::string name = file_name(above.path);
    try {
        files_.create_folder_in(above.folder, name, platform::NewFolder::as_by_path);
        return true;
    } catch (const OsError& error) {
        if (error.code() != std::errc::file_exists) throw;
    }
    // Held as a folder, what has the name is one, and no link, which this refuses as one.
    try {
        above.folder.folder(name);
    } catch (const OsError& error) {
        if (error.code() == std::errc::not_a_directory) throw OsError(std::errc::file_exists, path);
        throw;
    }
    return false;
}

void ConfinedFiles::clear_readonly(const Path& path) {
    const Reached target = required(path);
    files_.clear_readonly_in(target.folder, file_name(path));
}

platform::FileContent ConfinedFiles::read(const Path& path) {
    const Reached target = required(path);
    return platform::content_in(target.folder, file_name(path));
}

void ConfinedFiles::write_in(const platform::HeldFolder& folder, std::string_view name, std::string_view bytes) {
    files_.write_in(folder, name, bytes);
}

void ConfinedFiles::replace_in(const platform::HeldFolder& folder, std::string_view name,
                               const platform::HeldFolder& into, std::string_view new_name) {
    files_.replace_in(folder, name, into, new_name);
}

void ConfinedFiles::remove_in(const platform::HeldFolder& folder, std::string_view name) {
    files_.remove_in(folder, name);
}

void ConfinedFiles::copy_in(const platform::HeldFolder& folder, std::string_view name,
                            const platform::FileContent& content) {
    files_.copy_in(folder, name, content);
}

void ConfinedFiles::clear_readonly_in(const platform::HeldFolder& folder, std::string_view name) {
    files_.clear_readonly_in(folder, name);
}

void ConfinedFiles::create_folder_in(const platform::HeldFolder& folder, std::string_view name,
                                     platform::NewFolder access) {
    files_.create_folder_in(folder, name, access);
}

}  // namespace kivrel
