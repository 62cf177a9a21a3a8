#include "presets/library/file_transaction.h"

#include "presets/library/atomic_files.h"

namespace kivrel {
namespace {

bool holds(const Path& path, const std::string& bytes) {
    std::string present;
    return platform::succeeds([&] { present = platform::read_file(path, bytes.size() + 1); }) && present == bytes;
}

}  // namespace

std::optional<std::string> bytes_if_present(const Path& path) {
    try {
        return platform::read_file(path);
    } catch (const OsError& error) {
        if (error.is_not_found() || error.code() == std::errc::not_a_directory) return std::nullopt;
        throw;
    }
}

// A full disk is a likely reason for being here. So nothing is written in place, and nothing without need.
void restore_file(platform::FileSystem& files, const Path& path, const std::optional<std::string>& bytes) {
    if (!bytes) {
        files.clear_readonly(path);
        files.remove(path);
    } else if (!holds(path, *bytes)) {
        atomic_write(files, path, *bytes);
    }
}

void FileTransaction::remember_original(const Path& path) {
    std::string key = platform::path_key(path);
    if (remembered_.contains(key)) return;
    originals_.push_back({path, bytes_if_present(path)});
    remembered_.insert(std::move(key));
}

void FileTransaction::write_json(const Path& path, const Json& data) {
    remember_original(path);
    atomic_json_write(files_, path, data);
}

void FileTransaction::copy(const Path& source, const Path& destination) {
    remember_original(destination);
    atomic_copy(files_, source, destination);
}

void FileTransaction::commit() {
    originals_.clear();
    remembered_.clear();
}

void FileTransaction::restore_originals() {
    for (const Original& original : originals_) {
        platform::succeeds([&] { restore_file(files_, original.path, original.bytes); });
    }
}

}  // namespace kivrel
