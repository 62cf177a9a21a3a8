// The object in a submitted binding that says who submitted it, for which game, and when.
#pragma once

#include <string>
#include <string_view>

#include "presets/formats/schema.h"

namespace kivrel {

inline constexpr std::string_view submission_metadata_field = "kivrel_submission";

/// The version that is written. Version 1, which has no app key and no names, is still accepted.
inline constexpr int submission_schema_version = 2;

enum class IdentityCharacters { any, ascii_word };

/// Stripped: 1 to 64 characters, none of them below U+0020; for `ascii_word` only ASCII letters, digits, "_" and
/// "-". `label` names the field in a refusal.
std::string validate_identity_field(std::string_view value, std::string_view label, IdentityCharacters characters);

/// The submitter's name.
std::string validate_user_name(std::string_view value);
/// As a name, but of ASCII letters, digits, "_" and "-" only.
std::string validate_user_id(std::string_view value);

/// Checks the object alone, not against the binding that carries it.
void validate_submission_metadata(const Json& value);

}  // namespace kivrel
