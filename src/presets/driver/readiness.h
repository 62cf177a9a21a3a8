// Whether the installed driver can take a preset: complete, current and registered where it belongs. Reads only;
// every refusal names the repair that the user should run.
#pragma once

#include <string_view>

#include "platform/process.h"
#include "presets/driver/driver_layout.h"

namespace kivrel {

/// Whether the profile holds an entry of exactly this app key and binding file. A profile that is no JSON object
/// answers false; a missing file and missing rights pass as OsError.
bool profile_has_binding(const Path& profile_path, std::string_view app_key, std::string_view filename);

/// The canonical driver folder of a validated SteamVR folder, once no previous driver state is left, vrpathreg
/// knows the driver there alone, and its files and profile are current. Runs vrpathreg at most three times.
Path ensure_binding_driver_ready(const Path& steamvr_root, const platform::ProcessRunner& run = platform::run_process);

}  // namespace kivrel
