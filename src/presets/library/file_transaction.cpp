#include "presets/library/file_transaction.h"

#include <fmt/format.h>

#include <exception>

#include "presets/library/atomic_files.h"
#include "presets/library/confined_files.h"
#include "presets/library/journal_entries.h"

namespace kivrel {
namespace {

/// Whether the file is there as it was remembered: its bytes, and what else was remembered of it.
bool holds(platform::FileSystem& files, const Path& path, const platform::FileContent& remembered) {
    platform::FileContent present;
    return platform::succeeds([&] { present = files.read(path); }) && present.bytes == remembered.bytes &&
           (!remembered.mode || present.mode == remembered.mode) &&
           (!remembered.owner || present.owner == remembered.owner);
}

/// A file that cannot be put back stops no other.
void restore_noting(platform::FileSystem& files, const Path& path, const auto& content,
                    std::vector<std::string>& failures) {
    try {
        restore_file(files, path, content);
    } catch (const OsError& error) {
        failures.push_back(fmt::format("恢复文件 {} 失败: {}", path_text(path), error.message()));
    }
}

}  // namespace

std::optional<platform::FileContent> content_if_present(platform::FileSystem& files, const Path& path) {
    try {
        platform::FileContent content = files.read(path);
        // A file put back is new: it keeps what it held and who may use it, not when it was used.
        content.times.reset();
        return content;
    } catch (const OsError& error) {
        if (error.is_not_found() || error.code() == std::errc::not_a_directory) return std::nullopt;
        throw;
    }
}

std::optional<std::string> bytes_if_present(platform::FileSystem& files, const Path& path) {
    std::optional<platform::FileContent> content = content_if_present(files, path);
    return content ? std::optional(std::move(content->bytes)) : std::nullopt;
}

// A full disk is a likely reason for being here. So nothing is written in place, and nothing without need.
void restore_file(platform::FileSystem& files, const Path& path, const std::optional<platform::FileContent>& content) {
    if (!content) {
        if (!platform::exists(path) && !platform::is_link(path)) return;
        files.clear_readonly(path);
        files.remove(path);
    } else if (!holds(files, path, *content)) {
        atomic_write_like(files, path, *content);
    }
}

void restore_file(platform::FileSystem& files, const Path& path, const std::optional<std::string>& bytes) {
    restore_file(files, path, bytes ? std::optional(platform::FileContent{.bytes = *bytes}) : std::nullopt);
}

FileTransaction::~FileTransaction() {
    if (originals_.empty()) return;
    std::vector<std::string> failures = restore_originals();
    if (failures.empty()) remove_kept(failures, OperationState::undone);
}

void FileTransaction::remember_original(const Path& path) {
    std::string key = platform::path_key(path);
    if (remembered_.contains(key)) return;
    originals_.push_back({path, content_if_present(files_, path)});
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

Path FileTransaction::back_up(const Path& path) {
    remember_original(path);
    keep_originals();
    return backup_file(files_, path);
}

void FileTransaction::commit() {
    originals_.clear();
    remembered_.clear();
    std::vector<std::string> ignored;
    remove_kept(ignored, OperationState::committed);
}

// The index is replaced last, so that it never names a copy that is not there; the journal says that a change may
// have begun only once the index lists what it changes.
void FileTransaction::keep_originals() {
    if (!keep_ || kept_count_ == originals_.size()) return;
    if (!kept_) {
        folder_.emplace(files_, keep_->parent, keep_->prefix, keep_->operation, keep_->recorded);
        kept_.emplace(folder_->journal().held());
    }
    for (; kept_count_ < originals_.size(); ++kept_count_) {
        const Original& original = originals_[kept_count_];
        kept_->keep(files_, original.path, original.content);
    }
    kept_->write_index(files_);
    if (folder_->journal().state() != OperationState::changing)
        folder_->journal().record(files_, OperationState::changing);
}

void FileTransaction::fail() {
    const std::exception_ptr error = std::current_exception();
    std::vector<std::string> failures = restore_originals();
    originals_.clear();
    remembered_.clear();
    // Where nothing needed putting back, a folder that stays is all that is left of the change.
    if (failures.empty()) remove_kept(failures, OperationState::undone);
    if (failures.empty() || !kept_) std::rethrow_exception(error);
    throw_incomplete_rollback(error, keep_->incomplete_rollback, kept_->folder(), failures);
}

std::vector<std::string> FileTransaction::restore_originals() {
    std::vector<std::string> failures;
    for (const Original& original : originals_) restore_noting(files_, original.path, original.content, failures);
    return failures;
}

void FileTransaction::remove_kept(std::vector<std::string>& failures, OperationState final_state) {
    if (!kept_) return;
    try {
        // Once all is back in place the folder may go, even where the journal cannot say so first. A commit must be
        // recorded first: undoing from a folder half removed would lose files.
        if (final_state == OperationState::undone) {
            platform::succeeds([&] { folder_->journal().record(files_, OperationState::undone); });
            folder_->remove(files_, std::nullopt);
        } else {
            folder_->remove(files_, final_state);
        }
        kept_.reset();
        folder_.reset();
    } catch (const OsError& error) {
        failures.push_back(fmt::format("删除恢复目录失败: {}", error.message()));
    }
}

std::vector<std::string> undo_stranded_transaction(platform::FileSystem& files, OperationJournal& journal,
                                                   const std::vector<PutBackPlace>& places) {
    const std::vector<KeptFile> kept = read_kept_originals(journal.held());
    std::vector<std::string> failures;
    std::vector<Path> paths;
    paths.reserve(kept.size());
    // Every entry is checked before the first step: a planted index changes nothing.
    for (const KeptFile& file : kept) {
        if (!is_put_back_place(places, file.path)) refuse_foreign_entry("文件", path_text(file.path));
    }
    for (const KeptFile& file : kept) {
        paths.push_back(file.path);
        if (file.lost)
            failures.push_back(fmt::format("恢复文件 {} 失败: 恢复目录中没有它的副本", path_text(file.path)));
    }
    // An undo that cannot be whole is not begun.
    if (!failures.empty()) return failures;
    std::vector<Path> roots{journal.folder()};
    for (const PutBackPlace& place : places) roots.push_back(place.folder);
    ConfinedFiles confined(files, std::move(roots), LinkedRoots::moved_by_the_user);
    remove_stranded_temporaries(confined, paths, journal);
    journal.record(confined, OperationState::changing);
    // Each with the owner and permissions that the index recorded, as an undo of the live run puts it back.
    for (const KeptFile& file : kept) restore_noting(confined, file.path, file.content, failures);
    return failures;
}

}  // namespace kivrel
