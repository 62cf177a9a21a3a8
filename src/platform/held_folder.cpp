#include "platform/held_folder.h"

#include <fmt/format.h>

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

void FileSystem::create_folder_in(const HeldFolder& folder, std::string_view name, NewFolder access) {
    folder.create_folder(name, access);
}

namespace {

/// How many folders a removal holds at once, below the one that it empties: each is an open handle.
constexpr int held_levels = 64;

/// Removes the entry of `folder` itself where it is no folder, a link included. False where it is a folder.
bool removed_unless_folder(FileSystem& files, const HeldFolder& folder, std::string_view name,
                           std::optional<HeldFolder>& held) {
    try {
        held.emplace(folder.folder(name));
        return false;
    } catch (const OsError& error) {
        // A link, a file, or nothing at all: what the name holds goes itself.
        const std::error_code code = error.code();
        if (code != std::errc::too_many_symbolic_link_levels && code != std::errc::not_a_directory &&
            code != std::errc::no_such_file_or_directory) {
            throw;
        }
        files.remove_in(folder, name);
        return true;
    }
}

/// Empties `folder`, which lies `depth` levels below `top`. A folder deeper than a removal may hold is moved up into
/// `top`, through the folders held, under a name of its own: so what a removal holds stays bounded however deep the
/// tree is, and what it moves stays in the tree that it removes. True where it moved any.
bool empty_below(FileSystem& files, const HeldFolder& top, const HeldFolder& folder, int depth, int& moved) {
    bool moved_up = false;
    for (const std::string& name : folder.names()) {
        std::optional<HeldFolder> inner;
        if (removed_unless_folder(files, folder, name, inner)) continue;
        if (depth + 1 >= held_levels) {
            inner.reset();  // On Windows a held folder cannot be moved.
            files.replace_in(folder, name, top, fmt::format(".kivrels-deeper-{}", ++moved));
            moved_up = true;
            continue;
        }
        moved_up = empty_below(files, top, *inner, depth + 1, moved) || moved_up;
        inner.reset();  // On Windows a held folder cannot be removed.
        files.remove_in(folder, name);
    }
    return moved_up;
}

}  // namespace

void remove_tree_in(FileSystem& files, const HeldFolder& folder, std::string_view name) {
    std::optional<HeldFolder> inner;
    if (removed_unless_folder(files, folder, name, inner)) return;
    // What was moved up is emptied in turn, until nothing is.
    for (int moved = 0; empty_below(files, *inner, *inner, 0, moved);) {
    }
    inner.reset();  // On Windows a held folder cannot be removed.
    files.remove_in(folder, name);
}

}  // namespace kivrel::platform
