// Where Steam and SteamVR are installed.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace kivrel {

/// The resolved SteamVR folder that `path` names: itself, or the one in that Steam library or "steamapps" folder.
std::optional<std::filesystem::path> validate_steamvr_root(const std::filesystem::path& path);

/// Every SteamVR installation that the registry and the program folders lead to, once each.
std::vector<std::filesystem::path> find_steamvr_roots();

/// The folder three levels up, by the path's text alone. Nothing when there are fewer levels.
std::optional<std::filesystem::path> steam_root_of(const std::filesystem::path& steamvr_root);

/// `steam_root` and then the library folders that it lists: resolved, once each.
std::vector<std::filesystem::path> steam_library_folders(const std::filesystem::path& steam_root);

/// Where Steam keeps "steamvr.vrsettings"; it need not exist. Throws ControllerDeploymentError.
std::filesystem::path steam_config_path(const std::filesystem::path& steamvr_root);

}  // namespace kivrel
