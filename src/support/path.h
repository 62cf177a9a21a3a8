// Paths as values. What needs the file system, such as resolving links, is in platform/files.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kivrel {

/// Go between text and path only through `path_from` and `path_text`. The narrow constructor and `string()` use
/// the system's code page, which on a Chinese Windows is GBK. ASCII literals are safe: `folder / "config"`.
using Path = std::filesystem::path;

/// The path that UTF-8 `text` spells. As in pathlib, "." components and repeated or trailing separators are
/// dropped, ".." stays, and the empty text is ".". Never throws.
Path path_from(std::string_view text);

/// UTF-8, with the system's separators. Never throws.
std::string path_text(const Path& path);

/// The text of the last component.
inline std::string file_name(const Path& path) { return path_text(path.filename()); }

/// The folder `levels` above, going by the components alone; nothing if the path is not that deep.
std::optional<Path> ancestor(Path path, int levels);

}  // namespace kivrel
