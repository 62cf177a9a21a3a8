#include "presets/library/confined_files.h"

#include <algorithm>

namespace kivrel {
namespace {

[[noreturn]] void refuse_link(const Path& path) { throw OsError(std::errc::too_many_symbolic_link_levels, path); }

}  // namespace

ConfinedFiles::ConfinedFiles(platform::FileSystem& files, std::vector<Path> roots, LinkedRoots linked)
    : files_(files), linked_(linked) {
    for (Path& given : roots) {
        Path resolved = given;
        platform::succeeds([&] { resolved = platform::resolve(given); });
        roots_.push_back({std::move(given), std::move(resolved)});
    }
}

platform::HeldFolder ConfinedFiles::opened(const Root& root) const {
    std::optional<platform::HeldFolder> folder;
    try {
        folder.emplace(root.given);
    } catch (const OsError& error) {
        // A root given through a link, as a library moved to another drive is, is opened where the link leads.
        if (error.code() != std::errc::too_many_symbolic_link_levels || linked_ == LinkedRoots::put_there_since) throw;
        folder.emplace(root.resolved);
    }
    // One that leads elsewhere than it did when it was given was replaced since.
    if (!platform::same_path(folder->location(), root.resolved)) refuse_link(root.given);
    return std::move(*folder);
}

std::optional<ConfinedFiles::Reached> ConfinedFiles::reached(const Path& path, bool whole) const {
    for (const Root& root : roots_) {
        std::optional<std::vector<std::string>> names = platform::names_below(path, root.given);
        if (!names) names = platform::names_below(path, root.resolved);
        if (!names) continue;
        // Each level opened relative to the one above, so that none is looked up by name twice.
        platform::HeldFolder folder = opened(root);
        for (std::size_t level = 0; level + 1 < names->size(); ++level) folder = folder.folder((*names)[level]);
        Path entry = folder.entry(names->back());
        if (whole && platform::is_link(entry)) refuse_link(path);
        return Reached{std::move(folder), std::move(entry)};
    }
    return std::nullopt;
}

ConfinedFiles::Reached ConfinedFiles::required(const Path& path, bool whole) const {
    std::optional<Reached> found = reached(path, whole);
    if (!found) refuse_link(path);
    return std::move(*found);
}

const ConfinedFiles::Root* ConfinedFiles::root_at(const Path& path) const {
    const auto found = std::ranges::find_if(roots_, [&](const Root& root) {
        return platform::same_path(path, root.given) || platform::same_path(path, root.resolved);
    });
    return found == roots_.end() ? nullptr : &*found;
}

bool ConfinedFiles::is_above_a_root(const Path& path) const {
    return std::ranges::any_of(roots_, [&](const Root& root) {
        return platform::names_below(root.given, path).has_value() ||
               platform::names_below(root.resolved, path).has_value();
    });
}

// A link at the written name itself is refused by the write, which opens that name without following one.
void ConfinedFiles::write(const Path& path, std::string_view bytes) {
    const Reached target = required(path, false);
    files_.write(target.path, bytes);
}

void ConfinedFiles::copy(const Path& source, const Path& destination) {
    const Reached target = required(destination, false);
    // A copy through a link would put the bytes of what it points to, read with this process's rights, in the tree.
    const std::optional<Reached> from = reached(source, true);
    files_.copy(from ? from->path : source, target.path);
}

void ConfinedFiles::replace(const Path& source, const Path& destination) {
    const Reached from = required(source, false);
    const Reached target = required(destination, false);
    files_.replace(from.path, target.path);
}

void ConfinedFiles::remove(const Path& path) {
    const Reached target = required(path, false);
    files_.remove(target.path);
}

bool ConfinedFiles::create_folder(const Path& path) {
    if (const Root* root = root_at(path)) return files_.create_folder(root->given);
    // A root was resolved, so no link lay above it then: one that lies there now was put there since.
    if (is_above_a_root(path)) {
        if (!platform::reached_without_links(path, path.root_path())) refuse_link(path);
        return files_.create_folder(path);
    }
    const Reached target = required(path, true);
    return files_.create_folder(target.path);
}

void ConfinedFiles::clear_readonly(const Path& path) {
    const Reached target = required(path, false);
    files_.clear_readonly(target.path);
}

std::string ConfinedFiles::read(const Path& path) {
    const Reached target = required(path, false);
    return target.folder.read(file_name(path));
}

}  // namespace kivrel
