// From the names in a manifest to paths, which must stay in their folders. Faults are ControllerDeploymentError.
#pragma once

#include <string_view>

#include "presets/uevr/payload.h"
#include "support/json.h"
#include "support/path.h"

namespace kivrel {

/// Resolved, and strictly inside the resolved library `root`.
Path binding_path_in(const Path& root, std::string_view binding_file);

/// Whether `binding_file` names the standard binding in the preset's own folder.
bool is_own_binding(std::string_view binding_file, std::string_view preset_id);

/// The files in the entry's order. None is read: that is for `validate_uevr_payload`.
UevrPresetPayload uevr_payload_from_manifest_entry(const Json& entry, const Path& preset_directory);

}  // namespace kivrel
