// Putting a library preset into the installed driver, and its UEVR profile where UEVR looks for it.
#pragma once

#include <optional>
#include <string_view>

#include "platform/files.h"
#include "platform/process.h"
#include "presets/library/operation_folder.h"
#include "presets/library/put_back_places.h"
#include "presets/library/records.h"
#include "presets/library/tree_lock.h"
#include "presets/uevr/game_process.h"

namespace kivrel {

struct DeploymentOptions {
    /// The folder of UEVR's profiles; by default `default_uevr_root()`.
    std::optional<Path> uevr_root;
    /// By default `uevr_game_process_state`.
    UevrProcessCheck process_state;
    platform::ProcessRunner run_vrpathreg = platform::run_process;
    /// How long the deployment waits for another operation on the same drivers folder.
    std::chrono::milliseconds lock_wait = default_tree_lock_wait;
};

/// Everything that can be checked is checked before the first write, and a preset whose files are in place
/// already is left alone. Each file that is replaced is backed up first, and the backups stay. A failure while
/// writing puts back every file that was touched, removes a UEVR profile folder that it created if that is empty,
/// and passes on; missing rights stay an OsError, so that the host can ask for them. Until the end, a hidden folder
/// in SteamVR's "drivers" folder holds a copy of every file that is changed: where one cannot be put back, it stays,
/// and the ControllerDeploymentError names it.
DeploymentResult deploy_preset(platform::FileSystem& files, const Path& steamvr_root, std::string_view spelling,
                               const ControllerPreset& preset, const DeploymentOptions& options = {});

/// Where the deployment whose journal this is wrote: the driver's input folder in `steamvr_root`, and the one UEVR
/// profile folder that it recorded, resolved, and no other.
std::vector<PutBackPlace> deployment_places(const Path& steamvr_root, const OperationJournal& journal);

}  // namespace kivrel
