// The files as the operations on one SteamVR folder change them: with the user's own rights, as the user's links
// lead; in the copy with administrator rights, only inside the trees that the operations work on.
#pragma once

#include <optional>
#include <vector>

#include "platform/files.h"
#include "presets/library/confined_files.h"

namespace kivrel {

/// The folder of UEVR's profiles, `uevr_root` or else `default_uevr_root()`, resolved; nothing where there is none
/// to find.
std::optional<Path> resolved_uevr_root(const std::optional<Path>& uevr_root);

/// The trees that a self-check, a conversion or a deployment on `steamvr_root` writes into, its recovery of the
/// others included: the SteamVR folder, the Steam folder above it (settings and accounts) and UEVR's profiles. Each is
/// resolved, so that a root reached through links, such as a library moved to another drive, stays usable, but for a
/// given `uevr_root`, which stays as given: `ConfinedFiles` reaches it so, and matches paths to it as it resolves.
/// None for a folder that is no SteamVR, which the operation itself refuses.
std::vector<Path> operation_trees(const Path& steamvr_root, const std::optional<Path>& uevr_root);

/// Runs `work` with the files that it changes: `platform::local_files()`, or with `confined` that same gate opened
/// only below the roots of `operation_trees` and reached from them without a link. So a link that a user placed in
/// those trees (a folder of the driver, Steam's "config", an account's bindings) cannot lead an administrator's
/// writes, or copies of what it points to, elsewhere: the change is refused with OsError (too many symbolic link
/// levels), and the operation puts back what it had changed.
decltype(auto) with_operation_files(bool confined, const Path& steamvr_root, const std::optional<Path>& uevr_root,
                                    auto&& work) {
    if (!confined) return work(platform::local_files());
    ConfinedFiles files(platform::local_files(), operation_trees(steamvr_root, uevr_root),
                        LinkedRoots::put_there_since);
    return work(files);
}

}  // namespace kivrel
