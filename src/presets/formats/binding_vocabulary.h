// What a binding may speak of: the shapes and inputs that the driver supports.
#pragma once

#include <array>
#include <string_view>

namespace kivrel {

inline constexpr auto allowed_categories = std::to_array<std::string_view>({"legacy", "steamvr_input"});

inline constexpr auto allowed_top_level_fields = std::to_array<std::string_view>(
    {"action_manifest_version", "alias_info", "app_key", "bindings", "category", "controller_type", "description",
     "interaction_profile", "name", "options", "simulated_actions"});

inline constexpr auto allowed_modes =
    std::to_array<std::string_view>({"button", "dpad", "joystick", "none", "trackpad", "trigger"});

inline constexpr auto allowed_input_keys = std::to_array<std::string_view>(
    {"center", "click", "double", "east", "north", "position", "pull", "south", "touch", "west"});

/// The left hand has no a and b.
inline constexpr auto allowed_source_paths = std::to_array<std::string_view>({
    "/user/hand/left/input/application_menu",
    "/user/hand/left/input/grip",
    "/user/hand/left/input/joystick",
    "/user/hand/left/input/skeleton/left",
    "/user/hand/left/input/system",
    "/user/hand/left/input/trackpad",
    "/user/hand/left/input/trigger",
    "/user/hand/left/input/x",
    "/user/hand/left/input/y",
    "/user/hand/left/output/haptic",
    "/user/hand/left/pose/grip",
    "/user/hand/left/pose/raw",
    "/user/hand/left/pose/tip",
    "/user/hand/right/input/a",
    "/user/hand/right/input/application_menu",
    "/user/hand/right/input/b",
    "/user/hand/right/input/grip",
    "/user/hand/right/input/joystick",
    "/user/hand/right/input/skeleton/right",
    "/user/hand/right/input/system",
    "/user/hand/right/input/trackpad",
    "/user/hand/right/input/trigger",
    "/user/hand/right/input/x",
    "/user/hand/right/input/y",
    "/user/hand/right/output/haptic",
    "/user/hand/right/pose/grip",
    "/user/hand/right/pose/raw",
    "/user/hand/right/pose/tip",
    "/user/treadmill/input/a",
    "/user/treadmill/input/joystick",
    "/user/treadmill/input/trigger",
});

}  // namespace kivrel
