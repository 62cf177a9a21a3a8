// The names that a UEVR profile and its files may have. A name that passes is one plain path component on any system.
#pragma once

#include <string>
#include <string_view>

#include "presets/uevr/error.h"

namespace kivrel {

/// Windows opens a device for these in any folder, whatever extensions follow.
bool is_windows_reserved_name(std::string_view name);

/// The trimmed name of a profile folder, which is the game's executable without ".exe". Throws UevrPresetError.
std::string validate_uevr_profile_name(std::string_view value);

/// The trimmed name of a file in a profile folder. Throws UevrPresetError.
std::string validate_uevr_file_name(std::string_view value);

}  // namespace kivrel
