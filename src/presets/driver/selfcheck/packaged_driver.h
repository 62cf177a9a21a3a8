// Whether a driver folder is a complete driver of the current generation, fit to be installed.
#pragma once

#include "support/path.h"

namespace kivrel {

/// The files that SteamVR loads are there, the manifest names the driver, the JSON resources parse, and the input
/// profile names the product's controller type. Reads only. Throws ControllerDeploymentError at the first defect;
/// a resource that is not UTF-8 throws DecodeError.
void validate_packaged_driver(const Path& driver_root);

}  // namespace kivrel
