// A game's UEVR profile as a list of files, and the one gate that such a list must pass.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "presets/uevr/names.h"
#include "presets/uevr/preset_type.h"
#include "support/path.h"
#include "support/text.h"

namespace kivrel {

inline constexpr std::string_view uevr_manifest_file = "actions.json";
inline constexpr std::string_view uevr_config_file = "config.txt";
inline constexpr std::array uevr_required_files{uevr_manifest_file, uevr_config_file};
inline constexpr std::array<std::string_view, 4> uevr_optional_files{"cameras.txt", "cvars_data.txt",
                                                                     "cvars_standard.txt", "user_script.txt"};

inline constexpr std::size_t uevr_max_files = 16;
inline constexpr std::size_t uevr_max_file_bytes = std::size_t{1} << 20U;
inline constexpr std::size_t uevr_max_total_bytes = std::size_t{4} << 20U;

/// The refusal of a file over `uevr_max_file_bytes`.
std::string uevr_file_too_large(const Path& path);

struct UevrPresetFile {
    /// Its name inside the profile folder.
    std::string name;
    /// Where its bytes lie now: in the live profile, the preset library or a staging folder.
    Path path;

    bool operator==(const UevrPresetFile&) const = default;
};

struct UevrPresetPayload {
    std::string profile_name;
    std::vector<UevrPresetFile> files;

    bool operator==(const UevrPresetPayload&) const = default;
};

/// Reads and checks every file. Returns the payload with trimmed names, sorted without regard to case, or throws
/// UevrPresetError.
UevrPresetPayload validate_uevr_payload(const UevrPresetPayload& payload);

/// The validated payload of a profile folder. Whatever else the folder holds is no part of the profile.
UevrPresetPayload load_uevr_profile(const Path& profile_dir);

/// The order of a profile's files: by case-folded name, and as they came where that is equal.
void sort_by_folded_name(auto& files) {
    std::ranges::stable_sort(files, {}, [](const auto& file) { return casefold(file.name); });
}

/// The folder in which UEVR keeps the current user's profiles; it need not exist. Throws UevrPresetError.
Path default_uevr_root();

}  // namespace kivrel
