// The document that goes to the preset server: a binding without its private members, and with metadata.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "presets/formats/binding.h"
#include "presets/formats/submission_metadata.h"

namespace kivrel {

/// Members that may carry the submitter's private data, compared after case folding.
inline constexpr auto privacy_keys =
    std::to_array<std::string_view>({"absolute_path", "directory", "file_path", "local_path", "source_path",
                                     "steam_user", "steam_username", "user_path", "username"});

/// A copy without the private members of every object inside `value`.
Json strip_private_fields(const Json& value);

struct PreparedSubmission {
    Json data;
    Bytes canonical_bytes;
    std::string sha256;
    /// The digest of `data` without its metadata.
    std::string binding_sha256;
};

struct SubmissionDetails {
    std::string user_id;
    std::string user_name;
    std::string preset_id;
    /// Both are taken from the binding when absent.
    std::optional<std::string> display_name;
    std::optional<std::string> binding_display_name;
    /// "binding_fallback" when absent or empty.
    std::optional<std::string> name_source;
    /// Must be a boolean, or null for false.
    Json name_confirmed;
    /// Now when absent.
    std::optional<std::chrono::sys_seconds> submitted_at_utc;
};

/// Throws ControllerPresetSchemaError.
PreparedSubmission prepare_submission(const ValidatedBinding& binding, const SubmissionDetails& details);

}  // namespace kivrel
