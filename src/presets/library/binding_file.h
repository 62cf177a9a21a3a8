// Whether a stored binding is the one that its caller expects. The rules for its content are in presets/formats.
#pragma once

#include <string_view>

#include "support/json.h"
#include "support/path.h"

namespace kivrel {

/// A library preset's binding. Every fault is a ControllerDeploymentError.
Json validate_library_binding_file(const Path& path, std::string_view app_key, std::string_view category);

/// The same of a binding already read from `path`.
void check_library_binding(const Json& binding, const Path& path, std::string_view app_key, std::string_view category);

/// A binding that the installed driver's profile names, of either category. A missing file and missing rights pass
/// as OsError; every other fault is a ControllerDeploymentError.
Json validate_binding_file_for_discovery(const Path& path, std::string_view app_key);

}  // namespace kivrel
