// The names that a UEVR profile and its files may have. A name that passes is one plain path component on any system.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "presets/uevr/error.h"

namespace kivrel {

/// Windows opens a device for these in any folder, in any letter case and whatever extensions follow.
inline constexpr auto windows_reserved_names = std::to_array<std::string_view>({
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
});

/// Whether the name, up to its first dot and without the spaces that end that part, is one of those.
bool is_windows_reserved_name(std::string_view name);

/// The trimmed name of a profile folder, which is the game's executable without ".exe". Throws UevrPresetError.
std::string validate_uevr_profile_name(std::string_view value);

/// The trimmed name of a file in a profile folder, short enough for every file system. Throws UevrPresetError.
std::string validate_uevr_file_name(std::string_view value);

}  // namespace kivrel
