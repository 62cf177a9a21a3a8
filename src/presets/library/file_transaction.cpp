#include "presets/library/file_transaction.h"

#include <fmt/format.h>

#include <exception>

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
        if (!platform::exists(path) && !platform::is_link(path)) return;
        files.clear_readonly(path);
        files.remove(path);
    } else if (!holds(path, *bytes)) {
        atomic_write(files, path, *bytes);
    }
}

FileTransaction::~FileTransaction() {
    if (originals_.empty()) return;
    std::vector<std::string> failures = restore_originals();
    if (failures.empty()) remove_kept(failures);
}

void FileTransaction::remember_original(const Path& path) {
    std::string key = platform::path_key(path);
    if (remembered_.contains(key)) return;
    originals_.push_back({path, bytes_if_present(path)});
    remembered_.insert(std::move(key));
}

void FileTransaction::write_json(const Path& path, const Json& data) {
    remember_original(path);
    keep_originals();
    atomic_json_write(files_, path, data);
}

void FileTransaction::copy(const Path& source, const Path& destination) {
    remember_original(destination);
    keep_originals();
    atomic_copy(files_, source, destination);
}

void FileTransaction::remove(const Path& path) {
    remember_original(path);
    keep_originals();
    files_.clear_readonly(path);
    files_.remove(path);
}

void FileTransaction::commit() {
    originals_.clear();
    remembered_.clear();
    std::vector<std::string> ignored;
    remove_kept(ignored);
}

// The index is replaced last, so that it never names a copy that is not there.
void FileTransaction::keep_originals() {
    if (!keep_ || kept_count_ == originals_.size()) return;
    if (!kept_) kept_.emplace(new_scratch_folder(files_, keep_->parent, keep_->prefix));
    for (; kept_count_ < originals_.size(); ++kept_count_) {
        kept_->keep(files_, originals_[kept_count_].path, originals_[kept_count_].bytes);
    }
    kept_->write_index(files_);
}

void FileTransaction::fail() {
    const std::exception_ptr error = std::current_exception();
    std::vector<std::string> failures = restore_originals();
    originals_.clear();
    remembered_.clear();
    // Where nothing needed putting back, a folder that stays is all that is left of the change.
    if (failures.empty()) remove_kept(failures);
    if (failures.empty() || !kept_) std::rethrow_exception(error);
    throw_incomplete_rollback(error, keep_->incomplete_rollback, kept_->folder(), failures);
}

std::vector<std::string> FileTransaction::restore_originals() {
    std::vector<std::string> failures;
    for (const Original& original : originals_) {
        try {
            restore_file(files_, original.path, original.bytes);
        } catch (const OsError& error) {
            failures.push_back(fmt::format("恢复文件 {} 失败: {}", path_text(original.path), error.message()));
        }
    }
    return failures;
}

void FileTransaction::remove_kept(std::vector<std::string>& failures) {
    if (!kept_) return;
    try {
        files_.remove_tree(kept_->folder());
        kept_.reset();
    } catch (const OsError& error) {
        failures.push_back(fmt::format("删除恢复目录失败: {}", error.message()));
    }
}

}  // namespace kivrel
