// The refusals of the preset library and of all that works on a SteamVR installation.
#pragma once

#include <exception>

#include "support/errors.h"
#include "support/path.h"

namespace kivrel {

/// The message is complete, and is shown to the user as it is.
class ControllerDeploymentError : public Error {
public:
    using Error::Error;
};

/// For the handler of an operation's function-try-block, where all that the operation undoes is undone: a name that
/// the file system cannot hold, met anywhere in the operation, becomes its refusal, which names the path, with the
/// error nested. Any other error passes on as it is.
[[noreturn]] inline void refuse_overlong_path(const OsError& error) {
    if (error.code() != std::errc::filename_too_long) throw;
    std::throw_with_nested(ControllerDeploymentError("文件路径过长，文件系统无法保存: " + path_text(error.path())));
}

/// The caller's cancel check answered true.
class ControllerPresetScanCancelled : public ControllerDeploymentError {
public:
    ControllerPresetScanCancelled() : ControllerDeploymentError("SteamVR 游戏扫描已取消") {}
};

}  // namespace kivrel
