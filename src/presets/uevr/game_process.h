// Whether the game that a profile belongs to is running.
#pragma once

#include <functional>
#include <string_view>

#include "presets/steam/processes.h"
#include "presets/uevr/names.h"

namespace kivrel {

/// Whether the game of a UEVR profile runs: `uevr_game_process_state`, or what the host puts in its place.
using UevrProcessCheck = std::function<ProcessState(std::string_view profile_name)>;

/// Throws UevrPresetError for an invalid name, which thereby never reaches the tool's filter.
inline ProcessState uevr_game_process_state(std::string_view profile_name) {
    return process_state(validate_uevr_profile_name(profile_name) + ".exe");
}

}  // namespace kivrel
