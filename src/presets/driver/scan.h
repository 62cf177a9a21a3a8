// Every game whose binding a user has installed, or whose UEVR profile Steam has cached, as a candidate for the
// preset library. Nothing is written but the staging folder of profiles that had to be completed.
#pragma once

#include "platform/files.h"
#include "presets/driver/discovery.h"

namespace kivrel {

/// Candidates in the order: the driver's bindings, games known only from a broken UEVR profile, games known only
/// from a cached one. A game that the library knows is a conflict. The result holds the staging folder, if one was
/// needed; it goes with its last holder.
ControllerPresetScanResult scan_installed_controller_preset_candidates(const Path& steamvr_root,
                                                                       std::string_view spelling,
                                                                       const Path& destination_root,
                                                                       const ScanOptions& options);

/// Imports every available candidate of a scan, replacing the library's presets of the same games. The scan's
/// staging folder goes on every way out.
std::vector<ControllerPreset> sync_installed_controller_presets(platform::FileSystem& files, const Path& steamvr_root,
                                                                std::string_view spelling, const Path& destination_root,
                                                                const ScanOptions& options);

}  // namespace kivrel
