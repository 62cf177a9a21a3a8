// Where Steam and SteamVR are installed.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "support/path.h"

namespace kivrel {

/// Resolved, each place once in the order given, and without those that cannot be resolved.
std::vector<Path> unique_paths(const std::vector<Path>& paths);

/// The resolved SteamVR folder that `path` names: itself, or the one in that Steam library or "steamapps" folder.
std::optional<Path> validate_steamvr_root(const Path& path);

/// Every SteamVR installation that the registry and the program folders lead to, once each.
std::vector<Path> find_steamvr_roots();

/// The folder three levels up, by the path's text alone. Nothing when there are fewer levels.
std::optional<Path> steam_root_of(const Path& steamvr_root);

/// `steam_root` and then the library folders that it lists: resolved, once each.
std::vector<Path> steam_library_folders(const Path& steam_root);

/// Where Steam keeps "steamvr.vrsettings"; it need not exist. Throws ControllerDeploymentError, which names a
/// folder that is no SteamVR by the user's own `spelling`, if there is one.
Path steam_config_path(const Path& steamvr_root, std::optional<std::string_view> spelling = std::nullopt);

}  // namespace kivrel
