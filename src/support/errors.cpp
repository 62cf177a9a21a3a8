/*
 * Builds the text of system errors and classes their codes.
 */
#include "support/errors.h"

#include <fmt/format.h>

#include "support/path.h"

namespace kivrel {
namespace {

std::string describe(std::error_code code, const Path& path) {
    const bool is_errno = code.category() == std::generic_category();
    const std::string text = fmt::format("[{} {}] {}", is_errno ? "Errno" : "WinError", code.value(), code.message());
    return path.empty() ? text : fmt::format("{}: '{}'", text, path_text(path));
}

}  // namespace

// The base is built before the members, so `describe` reads `path` before it is moved from.
OsError::OsError(std::error_code code, Path path) : Error(describe(code, path)), code_(code), path_(std::move(path)) {}

bool OsError::is_permission_error() const {
    // Comparing with `std::errc` goes through the code's category, so system codes match as well
    // as errno values.
    return code_ == std::errc::permission_denied || code_ == std::errc::operation_not_permitted;
}

}  // namespace kivrel
