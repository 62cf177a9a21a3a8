// Whether a folder holds a whole driver that SteamVR can load under a given name.
#pragma once

#include <string_view>

#include "presets/formats/schema.h"
#include "support/path.h"

namespace kivrel {

/// Its manifest, its library and its input profile must be files, and the manifest must carry the name. Reads
/// only; throws ControllerDeploymentError.
void validate_driver_source(const Path& driver_root, std::string_view name = controller_type);

}  // namespace kivrel
