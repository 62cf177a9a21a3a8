#include "presets/formats/document_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "platform/files.h"
#include "presets/formats/schema.h"

namespace kivrel {

std::string read_document(const Path& path, std::int64_t maximum_bytes, std::string_view unreadable) {
    try {
        return platform::read_file(path, static_cast<std::size_t>(std::max<std::int64_t>(maximum_bytes, 0)) + 1);
    } catch (const OsError& error) {
        std::throw_with_nested(
            ControllerPresetSchemaError(fmt::format("{}{}: {}", unreadable, path_text(path), error.what())));
    }
}

}  // namespace kivrel
