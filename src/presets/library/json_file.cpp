/*
 * Loads stored JSON in three steps, a bounded read, a UTF-8 check and the parse, and turns most
 * faults into refusals worded for the user. The readers by path and by held folder differ in how
 * they get the bytes. Both hand that step to `object_read` as a callable, so that the error
 * mapping and the object check are the same for both.
 */
#include "presets/library/json_file.h"

#include <fmt/format.h>

#include <functional>

#include "platform/files.h"
#include "support/json_reader.h"
#include "support/text.h"

namespace kivrel {

Json read_json_file(const Path& path, std::size_t limit) {
    // One byte more than `limit` is asked for, since a read cut at `limit` would hide the excess:
    // with a limit of 10, a file of 500 bytes gives 11 and is refused, while one of 10 passes.
    const std::string bytes = platform::read_file(path, limit + 1);
    if (bytes.size() > limit) throw OsError(std::errc::file_too_large, path);
    require_utf8(bytes);
    return parse_json(bytes, JsonDialect::python);
}

namespace {

/// What `read` gives of the file `shown`, required to be an object, refused as `read_json_object` says.
Json object_read(const Path& shown, std::string_view description, const std::function<Json()>& read) {
    const std::string invalid = fmt::format("{}无效", description);
    Json document;
    try {
        document = read();
    } catch (const OsError& error) {
        // Callers act on these two: missing rights are their cue to ask for elevation.
        if (error.is_not_found() || error.is_permission_error()) throw;
        refuse_file(invalid, shown, error);
    } catch (const JsonError& error) {
        refuse_file(invalid, shown, error);
    }
    // Well-formed JSON such as `[1]` parses without an error and is turned away here.
    if (!document.if_object()) refuse_file(fmt::format("{}必须是 JSON 对象", description), shown);
    return document;
}

}  // namespace

Json read_json_object(const Path& path, std::string_view description, std::size_t limit) {
    return object_read(path, description, [&] { return read_json_file(path, limit); });
}

Json read_json_object_in(const platform::HeldFolder& folder, std::string_view name, const Path& shown,
                         std::string_view description, std::size_t limit) {
    return object_read(shown, description, [&] {
        const std::string bytes = folder.read(name, limit);
        require_utf8(bytes);
        return parse_json(bytes, JsonDialect::python);
    });
}

void refuse_file(std::string_view what, const Path& path, const Error& cause) {
    std::throw_with_nested(ControllerDeploymentError(fmt::format("{}: {}: {}", what, path_text(path), cause.what())));
}

void refuse_file(std::string_view what, const Path& path) {
    throw ControllerDeploymentError(fmt::format("{}: {}", what, path_text(path)));
}

}  // namespace kivrel
