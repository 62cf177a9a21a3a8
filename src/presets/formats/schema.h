// What all preset documents have in common: their error, and the rules for ids and names.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "support/errors.h"
#include "support/json.h"

namespace kivrel {

/// A document breaks a rule. The message is complete, and is shown to the user as it is.
class ControllerPresetSchemaError : public ValueError {
public:
    using ValueError::ValueError;
};

/// What every binding must declare. It is also the driver's name.
inline constexpr std::string_view controller_type = "kivrels";

/// Where a game's display name came from.
enum class NameSource { manual, steam_manifest, steam_store, uevr_profile, binding_fallback, legacy_manifest };

constexpr std::array<std::string_view, 6> names(NameSource) {
    return {"manual", "steam_manifest", "steam_store", "uevr_profile", "binding_fallback", "legacy_manifest"};
}

/// Whether the caller expects a value, and this is not exactly it.
inline bool contradicts(const std::optional<std::string>& expected, std::string_view value) {
    return expected && *expected != value;
}

/// [A-Za-z0-9][A-Za-z0-9._-]{0,255}
bool is_app_key(std::string_view text);

/// The id stripped, which must match [a-z0-9][a-z0-9_-]{0,63}.
std::string validate_preset_id(std::string_view value);

enum class EmptyName { refused, allowed };

/// The name stripped: a text of at most 128 characters, none of them below U+0020. `label` names it in a refusal.
std::string validate_display_name(const Json& value, std::string_view label, EmptyName empty = EmptyName::refused);

/// The source that the stripped text names.
NameSource validate_name_source(std::string_view value);

/// Only true and false pass.
bool validate_name_confirmed(const Json& value);

}  // namespace kivrel
