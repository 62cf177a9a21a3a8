// One JSON document that carries a whole UEVR preset: its names, its binding and the text of every profile file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "presets/formats/submission.h"
#include "presets/uevr/payload.h"

namespace kivrel {

inline constexpr int preset_bundle_schema_version = 2;
inline constexpr std::int64_t max_preset_bundle_bytes = 4'194'304;

/// The members that every bundle document has, and the only ones that one without submission metadata may have.
inline constexpr std::array<std::string_view, 9> bundle_fields{"schema_version",  "preset_type",    "preset_id",
                                                               "display_name",    "app_key",        "category",
                                                               "controller_type", "binding_config", "uevr"};

struct BundledUevrFile {
    std::string name;
    /// Exactly what belongs in the profile folder.
    Bytes content;
    std::string sha256;
};

struct ValidatedPresetBundle {
    /// The names in this record are trimmed; `canonical_bytes` has them as the document does.
    std::string preset_id;
    std::string display_name;
    ValidatedBinding binding;
    std::string profile_name;
    std::vector<BundledUevrFile> files;
    Bytes canonical_bytes;
    std::string sha256;
    /// An object, or null.
    Json submission_metadata;
};

struct BundleOptions {
    std::optional<std::string> expected_preset_id;
    bool allow_submission_metadata = false;
    /// Applies to the bytes given, and again to the canonical ones.
    std::int64_t maximum_bytes = max_preset_bundle_bytes;
};

/// The name trimmed: 1 to 128 characters, none of them below U+0020. Throws ControllerPresetSchemaError.
std::string validate_bundle_display_name(std::string_view text);

/// Throws ControllerPresetSchemaError for the first rule that is broken. The files are checked in a temporary
/// folder, which is gone afterwards; failing to write there is an OsError. A number that is not finite is a plain
/// ValueError.
ValidatedPresetBundle validate_uevr_preset_bundle(std::string_view raw, const BundleOptions& options = {});

struct BundleSource {
    std::string preset_id;
    std::string display_name;
    ValidatedBinding binding;
    /// Called once the names have passed, since their refusals come first, and taking a payload from its caller's
    /// form may itself be refused.
    std::function<UevrPresetPayload()> payload;
    /// With one, the bundle carries its metadata, and its binding, from which the private members are stripped.
    std::optional<PreparedSubmission> prepared_submission;
};

/// The bundle has passed `validate_uevr_preset_bundle`, whose errors these are.
ValidatedPresetBundle create_uevr_preset_bundle(const BundleSource& source);

/// For a handler of the UevrPresetError with which the payload of a new bundle was refused.
[[noreturn]] void refuse_bundle_payload(const UevrPresetError& error);

}  // namespace kivrel
