/*
 * Checks the ids, keys and names that the preset documents share. The `validate_` functions for
 * text strip it, throw on a broken rule and return the cleaned value, so a caller that stores it
 * should keep the result and not its input. `is_app_key` only answers, and does not strip: its
 * callers do that first.
 */
#include "presets/formats/schema.h"

#include <fmt/format.h>

#include "support/names.h"
#include "support/text.h"

namespace kivrel {
namespace {

constexpr std::size_t max_app_key_length = 256;
constexpr std::size_t max_preset_id_length = 64;
constexpr std::size_t max_display_name_length = 128;

// The empty test must come before `front()`, which an empty view does not have. The length is in
// bytes, which for ASCII is also characters. Only the first character is barred from being
// punctuation: "a_" passes, "_a" does not.
bool is_identifier(std::string_view text, std::string_view punctuation, std::size_t max_length) {
    return !text.empty() && text.size() <= max_length && is_ascii_alnum(text.front()) &&
           is_ascii_word(text, punctuation);
}

}  // namespace

bool is_app_key(std::string_view text) { return is_identifier(text, "._-", max_app_key_length); }

std::string validate_preset_id(std::string_view value) {
    const std::string_view id = strip(value);
    // Upper case is refused, not folded: "Abc" throws.
    if (!is_identifier(id, "_-", max_preset_id_length) || std::ranges::any_of(id, is_ascii_upper)) {
        throw ControllerPresetSchemaError("预设 ID 无效: " + quoted_text(id));
    }
    return std::string(id);
}

std::string validate_display_name(const Json& value, std::string_view label, EmptyName empty) {
    if (const std::string* text = value.if_text()) {
        const std::string_view name = strip(*text);
        const bool is_given = !name.empty() || empty == EmptyName::allowed;
        // Counted in code points, so 128 Chinese characters pass although they take 384 bytes.
        if (is_given && code_point_count(name) <= max_display_name_length && !has_control_character(name)) {
            return std::string(name);
        }
    }
    throw ControllerPresetSchemaError(fmt::format("{}无效", label));
}

NameSource validate_name_source(std::string_view value) {
    const std::string_view name = strip(value);
    if (const auto source = named<NameSource>(name)) return *source;
    throw ControllerPresetSchemaError("预设名称来源无效: " + quoted_text(name));
}

bool validate_name_confirmed(const Json& value) {
    if (const bool* confirmed = value.if_bool()) return *confirmed;
    throw ControllerPresetSchemaError("预设名称确认状态必须是布尔值");
}

}  // namespace kivrel
