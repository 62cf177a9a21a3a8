// The refusals of the preset library and of all that works on a SteamVR installation.
#pragma once

#include "support/errors.h"

namespace kivrel {

/// The message is complete, and is shown to the user as it is.
class ControllerDeploymentError : public Error {
public:
    using Error::Error;
};

/// The caller's cancel check answered true.
class ControllerPresetScanCancelled : public ControllerDeploymentError {
public:
    ControllerPresetScanCancelled() : ControllerDeploymentError("SteamVR 游戏扫描已取消") {}
};

}  // namespace kivrel
