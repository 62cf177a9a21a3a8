#include "presets/steam/installs.h"

#include <fmt/format.h>

#include <set>
#include <string>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "presets/deployment_error.h"
#include "presets/steam/steam_files.h"
#include "presets/steam/vdf.h"

namespace kivrel {
namespace {

bool has_steamvr_layout(const Path& folder) {
    return platform::is_file(folder / "bin" / "win64" / "vrpathreg.exe") && platform::is_folder(folder / "drivers");
}

Path steam_under(std::string_view variable, const char* default_folder) {
    return path_from(platform::environment_variable(variable).value_or(default_folder)) / "Steam";
}

std::vector<Path> steam_root_candidates() {
    using enum platform::RegistryRoot;
    std::vector<Path> candidates;
    for (const std::optional<std::string>& registered : {
             platform::registry_text(current_user, R"(Software\Valve\Steam)", "SteamPath"),
             platform::registry_text(local_machine, R"(SOFTWARE\WOW6432Node\Valve\Steam)", "InstallPath"),
             platform::registry_text(local_machine, R"(SOFTWARE\Valve\Steam)", "InstallPath"),
         }) {
        if (registered) candidates.push_back(path_from(*registered));
    }
    candidates.push_back(steam_under("ProgramFiles(x86)", R"(C:\Program Files (x86))"));
    candidates.push_back(steam_under("ProgramFiles", R"(C:\Program Files)"));
    return unique_paths(candidates);
}

}  // namespace

std::vector<Path> unique_paths(const std::vector<Path>& paths) {
    std::vector<Path> unique;
    std::set<std::string> seen;
    for (const Path& path : paths) {
        std::optional<Path> resolved = try_resolve(platform::expand_user(path));
        if (resolved && seen.insert(platform::path_key(*resolved)).second) unique.push_back(std::move(*resolved));
    }
    return unique;
}

std::optional<Path> validate_steamvr_root(const Path& path) {
    for (const Path& candidate : {path, path / "steamapps" / "common" / "SteamVR", path / "common" / "SteamVR"}) {
        if (auto resolved = try_resolve(platform::expand_user(candidate)); resolved && has_steamvr_layout(*resolved))
            return resolved;
    }
    return std::nullopt;
}

std::vector<Path> find_steamvr_roots() {
    std::vector<Path> roots;
    for (const Path& steam_root : steam_root_candidates()) {
        for (const Path& library : steam_library_folders(steam_root)) {
            if (auto root = validate_steamvr_root(library)) roots.push_back(std::move(*root));
        }
    }
    return unique_paths(roots);
}

std::optional<Path> steam_root_of(const Path& steamvr_root) { return ancestor(steamvr_root, 3); }

std::vector<Path> steam_library_folders(const Path& steam_root) {
    const std::string listing = read_steam_text(steam_root / "steamapps" / "libraryfolders.vdf");
    std::vector<Path> folders{steam_root};
    for (const std::string_view value : vdf_values(listing, "path")) folders.push_back(vdf_path(value));
    return unique_paths(folders);
}

Path steam_config_path(const Path& steamvr_root, std::optional<std::string_view> spelling) {
    const std::optional<Path> root = validate_steamvr_root(steamvr_root);
    if (!root) {
        throw ControllerDeploymentError(
            fmt::format("SteamVR 目录无效: {}", spelling.value_or(path_text(steamvr_root))));
    }
    const std::optional<Path> steam_root = steam_root_of(*root);
    if (!steam_root) throw ControllerDeploymentError("无法从 SteamVR 目录定位 Steam 根目录: " + path_text(*root));
    return *steam_root / "config" / "steamvr.vrsettings";
}

}  // namespace kivrel
