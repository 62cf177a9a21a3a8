// Keeping the games' bindings of installed drivers in a fresh copy of the driver, which the self-check stages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/held_folder.h"

namespace kivrel {

/// "kivrel_migrated_", twelve hexadecimal digits of the app key's digest, "_binding.json": stable across runs.
std::string migrated_binding_filename(std::string_view app_key);

/// Writes into `destination_driver` every binding of the sources (the first source of a game wins, missing
/// folders are skipped) and those of its own that no source has, and rebuilds its default bindings: the sources'
/// games first. A reference that another game's file holds is renamed. Returns how many games the sources gave.
/// Writes in place and undoes nothing: the caller owns the staged copy. Refusals are ControllerDeploymentError,
/// and no file is written before the readings are all done.
std::int64_t merge_preserved_driver_bindings(platform::FileSystem& files, const Path& destination_driver,
                                             const std::vector<Path>& source_drivers);

/// Driver folders that the caller holds from when it judged them.
using HeldDrivers = std::vector<std::reference_wrapper<const platform::HeldFolder>>;

/// The same, with each source read through its hold alone, never by its path: so the bindings kept are those of the
/// very folder that the caller judged, whatever was renamed into its place since.
std::int64_t merge_preserved_driver_bindings(platform::FileSystem& files, const Path& destination_driver,
                                             const HeldDrivers& source_drivers);

}  // namespace kivrel
