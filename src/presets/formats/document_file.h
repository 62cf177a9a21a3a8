// Reading the file of a preset document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/path.h"

namespace kivrel {

/// The file's bytes. Of a file that is too long, only enough to show that. A failure is a
/// ControllerPresetSchemaError that begins with `unreadable` and has the OsError nested in it.
std::string read_document(const Path& path, std::int64_t maximum_bytes, std::string_view unreadable);

}  // namespace kivrel
