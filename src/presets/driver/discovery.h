// The bindings that the installed driver's input profile names, each with its game's name. Reads only.
#pragma once

#include <functional>
#include <vector>

#include "presets/library/records.h"
#include "presets/steam/game_names.h"

namespace kivrel {

/// What a discovery or a scan may ask of its caller.
struct ScanOptions {
    /// Asked for games' names. Without it the network is left alone.
    HttpsGet store;
    /// Asked between steps; a true answer ends the work with ControllerPresetScanCancelled.
    std::function<bool()> cancel_check;
};

/// Throws ControllerPresetScanCancelled when the caller asks to stop.
void check_cancel(const ScanOptions& options);

/// The SteamVR folder that `steamvr_root` names, or ControllerDeploymentError with the caller's own `spelling`.
Path require_steamvr_root(const Path& steamvr_root, std::string_view spelling);

/// In the profile's order, one for each app key. Entries that cannot name a file inside the input folder are
/// skipped; a file that is there but is not the entry's binding ends it all. A missing profile and missing rights
/// pass as OsError.
std::vector<DiscoveredControllerBinding> discover_installed_controller_bindings(const Path& steamvr_root,
                                                                                std::string_view spelling,
                                                                                const ScanOptions& options);

}  // namespace kivrel
