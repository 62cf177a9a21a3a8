#include "platform/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "platform/environment.h"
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

std::vector<Path> missing_folders(const Path& path) {
    std::vector<Path> missing;
    for (Path folder = path; folder.has_relative_path() && !is_folder(folder); folder = folder.parent_path()) {
        missing.push_back(folder);
    }
    std::ranges::reverse(missing);
    return missing;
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
