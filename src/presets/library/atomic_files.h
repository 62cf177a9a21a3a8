// Changing one file so that a reader, or a failure, meets either the old content or the new.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "support/json.h"

namespace kivrel {

/// These create missing folders, replace a read-only destination, and leave no temporary file behind.
void atomic_write(platform::FileSystem& files, const Path& path, std::string_view bytes);
/// The same, with what `content` carries of the file that it puts back (`platform::FileSystem::write_like`).
void atomic_write_like(platform::FileSystem& files, const Path& path, const platform::FileContent& content);
/// Indented by three, with the system's line ends.
void atomic_json_write(platform::FileSystem& files, const Path& path, const Json& data);
/// Keeps the source's time stamps.
void atomic_copy(platform::FileSystem& files, const Path& source, const Path& destination);

/// Whether `candidate` is a temporary file that a writer of process `process` made beside `path`: one that the
/// writer leaves behind only when it dies.
bool is_temporary_sibling(const Path& candidate, const Path& path, std::uint32_t process);

/// The local time, as in "20250131-235959-000042".
std::string timestamp();

/// Copies the file to a new sibling named with the time, "<name>.bak.<timestamp>", and returns that. Where a name that
/// long would not fit, the file's name in it is cut at a whole character. The backup is there whole, or not at all;
/// a kill may leave the file's temporary sibling, as `is_temporary_sibling` knows it.
Path backup_file(platform::FileSystem& files, const Path& path);

}  // namespace kivrel
