// What the previous driver generation leaves in "steamvr.vrsettings", and the settings without it.
#pragma once

#include <cstddef>
#include <string_view>

#include "support/json.h"
#include "support/path.h"

namespace kivrel {

/// A per-game binding choice of a legacy controller type, such as "mycontroller_x_CurrentURL_2", in any letter case.
bool is_legacy_selection_key(std::string_view key);

/// Removes every legacy selection key at any depth, with its value, and counts them.
std::size_t remove_legacy_selection_keys(Json& value);

bool settings_contain_legacy_state(const JsonObject& settings);

struct ConvertedSettings {
    Json settings;
    std::size_t removed_selection_key_count = 0;
    /// Of the settings as found.
    bool had_legacy_state = false;
};

/// Reads `path`, which need not exist, and writes nothing. Throws ControllerDeploymentError.
ConvertedSettings converted_settings(const Path& path);

}  // namespace kivrel
