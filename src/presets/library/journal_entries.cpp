/*
 * Guards a recovery against a journal that points outside its own operation: one function judges a
 * name, the other words and throws the refusal.
 */
#include "presets/library/journal_entries.h"

#include <fmt/format.h>

#include <iterator>

#include "presets/deployment_error.h"
#include "support/path.h"

namespace kivrel {

void refuse_foreign_entry(std::string_view what, std::string_view recorded) {
    throw ControllerDeploymentError(fmt::format("操作日志中的{}不属于本操作: {}", what, recorded));
}

bool is_plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) return false;
    const Path path = path_from(name);
    // A backslash is no separator to `Path` on POSIX, so "a\b" counts as one part there and needs
    // the character search.
    return !path.has_root_path() && std::distance(path.begin(), path.end()) == 1 &&
           name.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace kivrel
