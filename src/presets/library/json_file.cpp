#include "presets/library/json_file.h"

#include <fmt/format.h>

#include "platform/files.h"
#include "support/json_reader.h"
#include "support/text.h"

namespace kivrel {

Json read_json_file(const Path& path, std::size_t limit) {
    const std::string bytes = platform::read_file(path, limit + 1);
    if (bytes.size() > limit) throw OsError(std::errc::file_too_large, path);
    require_utf8(bytes);
    return parse_json(bytes, JsonDialect::python);
}

Json read_json_object(const Path& path, std::string_view description, std::size_t limit) {
    const std::string invalid = fmt::format("{}无效", description);
    Json document;
    try {
        document = read_json_file(path, limit);
    } catch (const OsError& error) {
        // Callers act on these two: missing rights are their cue to ask for elevation.
        if (error.is_not_found() || error.is_permission_error()) throw;
        refuse_file(invalid, path, error);
    } catch (const JsonError& error) {
        refuse_file(invalid, path, error);
    }
    if (!document.if_object()) refuse_file(fmt::format("{}必须是 JSON 对象", description), path);
    return document;
}

void refuse_file(std::string_view what, const Path& path, const Error& cause) {
    std::throw_with_nested(ControllerDeploymentError(fmt::format("{}: {}: {}", what, path_text(path), cause.what())));
}

void refuse_file(std::string_view what, const Path& path) {
    throw ControllerDeploymentError(fmt::format("{}: {}", what, path_text(path)));
}

}  // namespace kivrel
