// The name metadata of a preset: which game it is for, what it is called, and who says so.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "presets/formats/schema.h"
#include "support/bytes.h"

namespace kivrel {

inline constexpr std::string_view preset_info_filename = "preset_info.json";
inline constexpr int preset_info_schema_version = 1;
inline constexpr std::int64_t max_preset_info_bytes = 16'384;

struct ValidatedPresetInfo {
    /// The object as it was given. The fields below it are cleaned, and so may differ.
    Json data;
    Bytes canonical_bytes;
    std::string sha256;
    std::string preset_id;
    std::string app_key;
    std::string display_name;
    std::string binding_display_name;
    /// The text of a NameSource.
    std::string name_source;
    bool name_confirmed = false;
};

/// A document yet to be checked.
struct PresetInfoFields {
    std::string preset_id;
    std::string app_key;
    std::string display_name;
    std::string binding_display_name;
    std::string name_source;
    /// Must be a boolean.
    Json name_confirmed;
};

struct PresetInfoOptions {
    std::optional<std::string> expected_preset_id;
    std::optional<std::string> expected_app_key;
    /// Applies to bytes and files.
    std::int64_t maximum_bytes = max_preset_info_bytes;
};

/// Each throws ControllerPresetSchemaError for the first rule that is broken, with a lower failure nested in it.
ValidatedPresetInfo build_preset_info(const PresetInfoFields& fields);
ValidatedPresetInfo validate_preset_info_file(const std::filesystem::path& path, const PresetInfoOptions& options = {});
ValidatedPresetInfo validate_preset_info_bytes(std::string_view raw, const PresetInfoOptions& options = {});
ValidatedPresetInfo validate_preset_info_mapping(Json value, const PresetInfoOptions& options = {});

}  // namespace kivrel
