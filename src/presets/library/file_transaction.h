// Changing several files, all or none.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/files.h"
#include "support/json.h"

namespace kivrel {

/// The file's bytes, or nothing when there is no file. One that is there but cannot be read throws OsError: it must
/// not pass for absent, or undoing would delete it.
std::optional<std::string> bytes_if_present(const Path& path);

/// Puts back what `bytes_if_present` gave: removes the file, or writes the bytes unless it holds them already.
void restore_file(platform::FileSystem& files, const Path& path, const std::optional<std::string>& bytes);

/// Unless it was committed, its end puts back every file that it remembers. That is best effort: a file that cannot
/// be put back stops neither the others nor the error that is on its way to the caller. New folders stay.
class FileTransaction {
public:
    explicit FileTransaction(platform::FileSystem& files) : files_(files) {}
    FileTransaction(const FileTransaction&) = delete;
    FileTransaction& operator=(const FileTransaction&) = delete;
    ~FileTransaction() { restore_originals(); }

    /// Notes the file's bytes, or that there is none. Only the first call for a path counts.
    void remember_original(const Path& path);

    /// Each remembers its destination, then replaces it in one step.
    void write_json(const Path& path, const Json& data);
    void copy(const Path& source, const Path& destination);

    void commit();

private:
    struct Original {
        Path path;
        std::optional<std::string> bytes;
    };

    void restore_originals();

    platform::FileSystem& files_;
    std::vector<Original> originals_;
    std::unordered_set<std::string> remembered_;
};

}  // namespace kivrel
