// What the product's driver needs of SteamVR's "steamvr.vrsettings".
#pragma once

#include "support/json.h"
#include "support/path.h"

namespace kivrel {

struct NormalizedSteamVrSettings {
    Json settings;
    /// Whether `settings` differ from what the file held, by value: the order of members does not count.
    bool updated = false;
};

/// SteamVR may activate several drivers, and the driver's three sections hold exactly their fixed values; all else
/// stays as it was, in its place. A missing file counts as an empty object. Reads only; throws
/// ControllerDeploymentError for a file that is no JSON object or whose "steamvr" member is no object.
NormalizedSteamVrSettings normalized_steamvr_settings(const Path& settings_path);

}  // namespace kivrel
