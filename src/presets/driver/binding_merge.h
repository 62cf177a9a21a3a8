// Keeping the games' bindings of installed drivers in a fresh copy of the driver, which the self-check stages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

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

}  // namespace kivrel
