// A driver's input profile: the default binding of each game, which SteamVR and the system both read. Every key
// that is not named here is SteamVR's own, and every writer leaves it as it was.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/held_folder.h"
#include "presets/library/records.h"

namespace kivrel {

/// The comparison key of a binding reference, by Windows' rules on every system: either slash separates, empty
/// and "." segments go, ".." and a drive or root stay, and letter case does not count.
std::string binding_url_key(std::string_view binding_url);

/// The reference as that key reads its segments, joined by "/", letter case kept.
std::string normalised_binding_url(std::string_view binding_url);

/// Every default binding of the driver folder, validated with its file, in the profile's order. The first fault
/// refuses with a ControllerDeploymentError that begins with `description`; a missing file and missing rights pass
/// as OsError. Reads only.
/// Every file is read through a hold of the driver folder, taken here, level by level: a link inside is refused.
std::vector<PreservedControllerBinding> read_driver_bindings(const Path& driver_root, std::string_view description);
/// The same of a driver folder that the caller holds, read through that hold alone.
std::vector<PreservedControllerBinding> read_driver_bindings(const platform::HeldFolder& driver,
                                                             std::string_view description);

}  // namespace kivrel
