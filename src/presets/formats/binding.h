// The check through which every SteamVR binding passes before it is stored, deployed or submitted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "presets/formats/schema.h"
#include "support/bytes.h"

namespace kivrel {

inline constexpr std::int64_t max_binding_bytes = 1'048'576;
inline constexpr std::string_view binding_too_large = "手柄映射文件超过允许大小";

struct ValidatedBinding {
    /// The object as it was given; nothing in it is stripped.
    Json data;
    Bytes canonical_bytes;
    std::string sha256;
    std::string app_key;
    std::string category;
    std::string display_name;
};

struct BindingOptions {
    std::optional<std::string> expected_app_key;
    std::optional<std::string> expected_category;
    bool allow_submission_metadata = false;
    /// Applies to bytes and files.
    std::int64_t maximum_bytes = max_binding_bytes;
};

/// Each throws ControllerPresetSchemaError for the first rule that is broken, with a lower failure nested in it.
ValidatedBinding validate_binding_file(const std::filesystem::path& path, const BindingOptions& options = {});
ValidatedBinding validate_binding_bytes(std::string_view raw, const BindingOptions& options = {});
/// A number that is not finite is a plain ValueError.
ValidatedBinding validate_binding_mapping(Json value, const BindingOptions& options = {});

/// Checks "path", "mode", "inputs" and "output" of every object inside one action set, each object's own before
/// those nested in it.
void validate_binding_tree(const Json& value, std::string_view action_set);

/// The first of a binding's naming members that is a text and not blank, stripped; else the empty text.
std::string binding_display_name(const Json& data);

}  // namespace kivrel
