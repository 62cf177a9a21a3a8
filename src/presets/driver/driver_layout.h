// Where an installed driver keeps what SteamVR needs of it.
#pragma once

#include <fmt/format.h>

#include "presets/formats/schema.h"
#include "support/path.h"

namespace kivrel {

/// The product's driver: its folder name in SteamVR's "drivers" folder, and its name for vrpathreg.
inline constexpr std::string_view driver_name = controller_type;

/// Where the product's driver belongs in a SteamVR folder, whatever vrpathreg says.
inline Path canonical_driver_folder(const Path& steamvr_root) {
    return steamvr_root / "drivers" / path_from(driver_name);
}

/// A driver folder's input folder, which holds its profile and the binding files that the profile names.
inline Path driver_input_folder(const Path& driver_root) { return driver_root / "resources" / "input"; }

inline Path driver_profile_path(const Path& driver_root) {
    return driver_input_folder(driver_root) / path_from(fmt::format("{}_profile.json", controller_type));
}

}  // namespace kivrel
