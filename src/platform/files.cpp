#include "platform/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "platform/environment.h"
#include "platform/held_folder.h"
#include "platform/system_parts.h"

namespace kivrel::platform {
namespace {

std::optional<FileKind> kind_of(const Path& path) {
    const std::optional<FileStatus> status = find_file(path);
    return status ? std::optional(status->kind) : std::nullopt;
}

}  // namespace

bool exists(const Path& path) { return kind_of(path).has_value(); }
bool is_file(const Path& path) { return kind_of(path) == FileKind::file; }
bool is_folder(const Path& path) { return kind_of(path) == FileKind::folder; }

bool is_inside(const Path& path, const Path& folder) {
    std::string prefix = path_key(folder);
    constexpr auto separator = static_cast<char>(Path::preferred_separator);
    if (!prefix.ends_with(separator)) prefix += separator;
    const std::string key = path_key(path);
    return key.size() > prefix.size() && key.starts_with(prefix);
}

std::optional<std::vector<std::string>> names_below(const Path& path, const Path& root) {
    const auto components = [](const Path& of) {
        std::vector<Path> parts;
        for (const Path& part : of) {
            if (!part.empty()) parts.push_back(part);
        }
        return parts;
    };
    const std::vector<Path> base = components(root);
    const std::vector<Path> whole = components(path);
    if (base.empty() || whole.size() <= base.size() ||
        !std::equal(base.begin(), base.end(), whole.begin(),
                    [](const Path& one, const Path& other) { return same_path(one, other); })) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (auto part = whole.begin() + static_cast<std::ptrdiff_t>(base.size()); part != whole.end(); ++part) {
        if (*part == "." || *part == ".." || part->has_root_path()) return std::nullopt;
        names.push_back(path_text(*part));
    }
    return names;
}

bool reached_without_links(const Path& path, const Path& root) {
    const std::optional<std::vector<std::string>> names = names_below(path, root);
    if (!names) return false;
    Path reached = root;
    for (const std::string& name : *names) {
        reached /= path_from(name);
        if (is_link(reached)) return false;
        // Nothing below a missing entry can be a link yet.
        if (!platform::exists(reached)) return true;
    }
    return true;
}

std::vector<Path> missing_folders(const Path& path) {
    std::vector<Path> missing;
    for (Path folder = path; folder.has_relative_path() && !is_folder(folder); folder = folder.parent_path()) {
        missing.push_back(folder);
    }
    std::ranges::reverse(missing);
    return missing;
}

FileContent FileSystem::read(const Path& path) { return content_of(path); }

// Where the user's links lead, as a user's own write goes.
void FileSystem::write_like(const Path& path, const FileContent& content) {
    FileSystem::copy_in(HeldFolder(resolve(path.parent_path())), file_name(path), content);
}

void FileSystem::create_folders(const Path& path) {
    for (const Path& folder : missing_folders(path)) create_folder(folder);
}

void FileSystem::remove_tree(const Path& path) {
    if (!is_link(path)) {
        if (is_folder(path)) {
            for (const Path& child : list_folder(path)) remove_tree(child);
        }
        clear_readonly(path);
    }
    remove(path);
}

FileSystem& local_files() {
    static FileSystem files;
    return files;
}

Path unique_temporary_folder(std::string_view prefix, const std::function<bool(const Path&)>& create) {
    return unique_folder_in(resolve(temporary_location()), prefix, create);
}

Path unique_folder_in(const Path& location, std::string_view prefix, const std::function<bool(const Path&)>& create) {
    std::random_device random;
    for (;;) {
        Path folder = location / path_from(fmt::format("{}{:08x}", prefix, random()));
        if (create(folder)) return folder;
    }
}

Path create_temporary_folder(std::string_view prefix) { return unique_temporary_folder(prefix, create_private_folder); }

TemporaryFolder::TemporaryFolder(std::string_view prefix) : path_(create_temporary_folder(prefix)) {}

TemporaryFolder::~TemporaryFolder() {
    succeeds([this] { cleanup(); });
}

}  // namespace kivrel::platform
