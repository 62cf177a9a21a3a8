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
/// whose journal names what the operation would not change itself: anything but the driver folders in
/// `steamvr_root`, the files that it writes there, in Steam's settings and accounts and in the UEVR profiles of
/// `uevr_root` (by default `default_uevr_root()`), or a link on the way to one.
[[nodiscard]] TreeLock recover_interrupted_driver_operations(platform::FileSystem& files, const Path& steamvr_root,
                                                             const std::optional<Path>& uevr_root,
                                                             const platform::ProcessRunner& run_vrpathreg,
                                                             std::chrono::milliseconds wait = default_tree_lock_wait);

}  // namespace kivrel
