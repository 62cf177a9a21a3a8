// Whether a SteamVR installation still holds anything of the previous driver generation. Reads only.
#pragma once

#include <string_view>

#include "platform/process.h"
#include "support/path.h"

namespace kivrel {

/// The previous driver's folder, a previous profile in the product's input folder, a previous controller type in
/// the product's profile, or a registration of the previous driver's name. The file tests come first, so vrpathreg
/// runs (twice) only when they find nothing. An invalid folder is refused by the caller's `spelling`; a profile
/// that cannot be read or parsed is refused rather than answered; vrpathreg's errors pass.
bool legacy_driver_state_present(const Path& steamvr_root, std::string_view spelling,
                                 const platform::ProcessRunner& run = platform::run_process);

}  // namespace kivrel
