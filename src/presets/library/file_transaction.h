// Changing several files, all or none.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/files.h"
#include "presets/library/kept_originals.h"
#include "presets/library/operation_folder.h"
#include "presets/library/put_back_places.h"
#include "support/json.h"

namespace kivrel {

/// The file, read through `files` (`platform::FileSystem::read`: confined files refuse a link at the name or on the
/// way), or nothing when there is no file. One that is there but cannot be read throws OsError: it must not pass for
/// absent, or undoing would delete it.
std::optional<platform::FileContent> content_if_present(platform::FileSystem& files, const Path& path);
/// Its bytes alone.
std::optional<std::string> bytes_if_present(platform::FileSystem& files, const Path& path);

/// Puts back what `content_if_present` gave: removes the file, or writes it anew with the bytes and what else it
/// carries (its owner and permissions), unless it is so already.
void restore_file(platform::FileSystem& files, const Path& path, const std::optional<platform::FileContent>& content);
/// The same of bytes alone, written back as a new file is made.
void restore_file(platform::FileSystem& files, const Path& path, const std::optional<std::string>& bytes);

/// Where a transaction keeps a copy of each file that it remembers, and how it words an undo that is incomplete.
struct KeepFolder {
    /// The folder is made in here, before the first change.
    Path parent;
    /// Of the folder's name, before a random suffix.
    std::string_view prefix;
    /// As its journal names it.
    std::string_view operation;
    /// Between the failure's text and the folder, when a file cannot be put back.
    std::string_view incomplete_rollback;
    /// What the operation records in the journal of where it writes, which its recovery reads back.
    JsonObject recorded = {};
};

/// Unless it was committed, its end puts back every file that it remembers. A file that cannot be put back stops
/// neither the others nor the error that is on its way to the caller. New folders stay.
///
/// With a keep folder, each remembered file is copied there before anything changes; the folder goes on commit and
/// after a complete undo. Where `commit_after` cannot put everything back, the folder stays and the error names it.
/// The keep folder is an operation folder: should the process die, the next run puts back every file that its
/// index lists (`undo_stranded_transaction`).
class FileTransaction {
public:
    explicit FileTransaction(platform::FileSystem& files, std::optional<KeepFolder> keep = std::nullopt)
        : files_(files), keep_(std::move(keep)) {}
    FileTransaction(const FileTransaction&) = delete;
    FileTransaction& operator=(const FileTransaction&) = delete;
    ~FileTransaction();

    /// Notes the file's bytes, owner and permissions, or that there is none. Only the first call for a path counts.
    void remember_original(const Path& path);

    /// Each remembers its destination, then replaces it in one step.
    void write_json(const Path& path, const Json& data);
    void copy(const Path& source, const Path& destination);
    /// Remembers the file, then removes it.
    void remove(const Path& path);
    /// Remembers the file, then copies it to a new backup beside it (`backup_file`), which stays whatever happens.
    /// The copy comes after the keep folder lists the file, so that a recovery finds what a kill left of it.
    Path back_up(const Path& path);

    void commit();

    /// Runs `changes` and commits. Should they throw, every file is put back and the error passes on as it is;
    /// where one cannot be put back, and there is a keep folder, as a ControllerDeploymentError that begins with
    /// the error's text and names the folder, with the error nested.
    void commit_after(auto&& changes) {
        try {
            changes();
        } catch (...) {
            fail();
        }
        commit();
    }

private:
    struct Original {
        Path path;
        std::optional<platform::FileContent> content;
    };

    void keep_originals();
    [[noreturn]] void fail();
    std::vector<std::string> restore_originals();
    void remove_kept(std::vector<std::string>& failures, OperationState final_state);

    platform::FileSystem& files_;
    std::optional<KeepFolder> keep_;
    std::optional<OperationFolder> folder_;
    std::optional<KeptOriginals> kept_;
    std::size_t kept_count_ = 0;
    std::vector<Original> originals_;
    std::unordered_set<std::string> remembered_;
};

/// Puts back every file that the index of a transaction's keep folder lists, for a transaction whose process died,
/// and removes the temporary files that its writers left. Returns a text for each file that could not be put back.
/// An index that names a file in none of `places` is refused whole, with ControllerDeploymentError, before anything
/// changes.
std::vector<std::string> undo_stranded_transaction(platform::FileSystem& files, OperationJournal& journal,
                                                   const std::vector<PutBackPlace>& places);

}  // namespace kivrel
