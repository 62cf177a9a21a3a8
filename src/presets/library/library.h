// The local preset library: a folder for each preset, and a manifest that is the authority on what counts as one.
// Nothing is cached or locked. Refusals are ControllerDeploymentError.
#pragma once

#include <string_view>
#include <vector>

#include "platform/files.h"
#include "presets/deployment_error.h"
#include "presets/library/records.h"

namespace kivrel {

/// In the manifest's order. A bad entry refuses the whole manifest, while a fault in a preset's files only makes
/// that preset unavailable. A missing manifest is rebuilt first, except while another run changes the library: it
/// never waits for that, and lists the library as it finds it.
std::vector<ControllerPreset> load_controller_presets(platform::FileSystem& files, const Path& root);

/// The same, of a manifest that is at hand.
std::vector<ControllerPreset> presets_of_manifest(const Json& manifest, const Path& root);

/// The library as a load would find it, without writing anything: its manifest or, with none, the manifest that a
/// rebuild would make, and the presets that a load would give of it. What an import of the library starts from.
struct LibraryAsFound {
    Json manifest;
    std::vector<ControllerPreset> presets;
};
LibraryAsFound library_as_found(const Path& root);

/// The id is compared exactly. The preset may be unavailable.
ControllerPreset preset_by_id(platform::FileSystem& files, std::string_view preset_id, const Path& root);

/// Changes the manifest and the preset's name metadata, both or neither. A failed write passes as its OsError.
void rename_controller_preset(platform::FileSystem& files, std::string_view preset_id, std::string_view display_name,
                              const Path& root);

}  // namespace kivrel
