// Looking into Steam's folders, where anything may be missing, locked or half written, and none of that is an error.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/path.h"

namespace kivrel {

/// With whatever is not UTF-8 replaced. Empty if the file cannot be read.
std::string read_steam_text(const Path& path);

/// Empty if the folder cannot be listed.
std::vector<Path> list_steam_folder(const Path& folder);

std::optional<std::chrono::nanoseconds> modification_time(const Path& path);

/// Nothing for a path, as found in one of these files, that cannot be resolved.
std::optional<Path> try_resolve(const Path& path);

}  // namespace kivrel
