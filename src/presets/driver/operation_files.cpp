#include "presets/driver/operation_files.h"

#include "presets/steam/installs.h"
#include "presets/uevr/payload.h"

namespace kivrel {

std::optional<Path> resolved_uevr_root(const std::optional<Path>& uevr_root) {
    try {
        return platform::resolve(uevr_root ? *uevr_root : default_uevr_root());
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::vector<Path> operation_trees(const Path& steamvr_root, const std::optional<Path>& uevr_root) {
    const std::optional<Path> root = validate_steamvr_root(steamvr_root);
    if (!root) return {};
    std::vector<Path> trees{*root};
    // An ancestor of a resolved folder, and so reached without links itself.
    if (const std::optional<Path> steam_root = steam_root_of(*root)) trees.push_back(*steam_root);
    // As given, where it is: it may be reached through a folder that the caller holds (`ConfinedFiles`).
    if (uevr_root) {
        trees.push_back(*uevr_root);
    } else if (const std::optional<Path> uevr = resolved_uevr_root(uevr_root)) {
        trees.push_back(*uevr);
    }
    return trees;
}

}  // namespace kivrel
