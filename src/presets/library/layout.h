// What things are called in the library's folder, and the presets that ship in it.
#pragma once

#include <array>
#include <string_view>

namespace kivrel {

inline constexpr std::string_view manifest_filename = "manifest.json";
inline constexpr int manifest_version = 2;

/// These two lie in a preset's own folder, which is named by its id.
inline constexpr std::string_view binding_filename = "binding_config.json";
inline constexpr std::string_view uevr_folder_name = "uevr";

struct PackagedPreset {
    std::string_view id;
    std::string_view display_name;
};

/// In the order in which a rebuilt manifest lists them.
inline constexpr auto packaged_presets = std::to_array<PackagedPreset>({
    {"steam_app_275850", "No Man's Sky"},
    {"steam_app_397540", "Borderlands 3"},
    {"steam_app_546560", "Half-Life: Alyx"},
    {"steam_app_611670", "The Elder Scrolls V: Skyrim VR"},
    {"system_generated_arizonasunshine1hd_exe", "Arizona Sunshine Remake"},
    {"system_generated_arizonasunshine2_exe", "Arizona Sunshine 2"},
    {"no_mans_sky", "无人深空"},
    {"arizona_sunshine_2", "亚利桑那阳光 2"},
    {"arizona_sunshine_1_remake", "亚利桑那阳光 1 重制版 - Kivrel"},
    {"skyrim_vr", "上古卷轴 5 VR"},
    {"half_life_alyx", "半条命:alyx"},
});

}  // namespace kivrel
