// What each operation on SteamVR's drivers folder does before anything else: it waits until no other runs there,
// then finishes what the operations whose process died there left behind.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/files.h"
#include "platform/process.h"
#include "presets/library/tree_lock.h"

namespace kivrel {

inline constexpr std::string_view preset_deployment_prefix = ".kivrels-preset-deployment-";

/// Takes the drivers folder's lock, which the caller holds to its end, waiting at most `wait` for another run's
/// operation (TreeLock). Then undoes every self-check, conversion and preset deployment there whose process died
/// during its change, registrations included, and removes its folder and the temporary files that it left; a folder
/// that a live operation holds is left alone. Where an undo cannot complete, throws ControllerDeploymentError naming
/// the folder and what is in it, before the caller changes anything. So it does, and changes nothing, for a folder
/// that this user may not trust (`recover_stranded`), and for one whose journal names what the operation would not
/// change itself, as each operation says from what its journal records: anything but the driver folders in
/// `steamvr_root`, the files that it writes there and in Steam's settings and accounts, the deployed UEVR profile's
/// files, and those of the UEVR folder that a conversion worked on (for a journal of an earlier version, which
/// records none, `uevr_root`, by default `default_uevr_root()`), or a link on the way to one. Where the driver is
/// then missing, the refusal says what the player can do.
[[nodiscard]] TreeLock recover_interrupted_driver_operations(platform::FileSystem& files, const Path& steamvr_root,
                                                             const std::optional<Path>& uevr_root,
                                                             const platform::ProcessRunner& run_vrpathreg,
                                                             std::chrono::milliseconds wait = default_tree_lock_wait);

}  // namespace kivrel
