// Looking into Steam's folders, where anything may be missing, locked or half written, and none of that is an error.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/path.h"

namespace kivrel {

/// The longest of Steam's text files that is read: far beyond any that Steam writes, so that a device or an endless
/// file in its place cannot take the host's memory.
inline constexpr std::size_t steam_text_limit = std::size_t{64} << 20U;

/// With whatever is not UTF-8 replaced. Empty if the file cannot be read, or is longer than `steam_text_limit`.
std::string read_steam_text(const Path& path);

/// Empty if the folder cannot be listed.
std::vector<Path> list_steam_folder(const Path& folder);

std::optional<std::chrono::nanoseconds> modification_time(const Path& path);

/// Nothing for a path, as found in one of these files, that cannot be resolved.
std::optional<Path> try_resolve(const Path& path);

}  // namespace kivrel
