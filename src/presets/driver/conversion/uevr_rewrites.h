// The UEVR profiles that still bind a legacy controller type, and the bytes that their files will hold.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "presets/driver/conversion/json_bytes.h"
#include "presets/driver/conversion/records.h"
#include "presets/uevr/game_process.h"

namespace kivrel {

struct UevrRewrites {
    /// For each profile its binding files, then its "actions.json".
    std::vector<FileRewrite> rewrites;
    std::vector<std::string> profiles;
};

/// Reads the profiles under `root`, which need not exist, and refuses the whole plan for one that is inconsistent
/// or whose game may run. Writes nothing.
UevrRewrites scan_uevr_rewrites(const Path& root, const UevrProcessCheck& process_state);

/// The plain ".json" file name that a manifest entry's "binding_url" must be.
std::string safe_uevr_binding_name(const Json* value, const Path& profile_dir);

/// Refuses a second rewrite of one file, or a rewrite of a reserved one.
void ensure_unique_rewrite_paths(const std::vector<FileRewrite>& rewrites, const std::vector<Path>& reserved = {});

}  // namespace kivrel
