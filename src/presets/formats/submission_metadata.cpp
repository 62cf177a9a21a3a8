/*
 * Checks the metadata object of a submission and the identity texts in it. The version decides
 * which members must be there, then the members common to both versions are checked, and last
 * those that only the newer version has. The validators' cleaned results are dropped here, since
 * only their refusal matters; code that builds metadata calls the same identity functions and
 * keeps the results.
 */
#include "presets/formats/submission_metadata.h"

#include <fmt/format.h>

#include "presets/formats/digest.h"
#include "support/names.h"
#include "support/text.h"

namespace kivrel {
namespace {

using Refusal = ControllerPresetSchemaError;

constexpr std::size_t max_identity_length = 64;

// Version 1 needs its six members and the current version its eleven. Any other version is false
// whatever its members, so a new version needs a branch here.
bool has_members_of(const JsonObject& members, const Json& version) {
    if (version == 1) {
        return members.has_exactly(
            {"schema_version", "user_id", "user_name", "preset_id", "submitted_at_utc", "binding_sha256"});
    }
    return version == submission_schema_version &&
           members.has_exactly({"schema_version", "user_id", "user_name", "preset_id", "app_key", "submitted_at_utc",
                                "binding_sha256", "display_name", "binding_display_name", "name_source",
                                "name_confirmed"});
}

/// The shape only: a thirteenth month passes.
bool is_utc_stamp(std::string_view text) {
    // A "0" in the shape stands for any digit, and the other characters for themselves. The
    // lengths must agree too, so a stamp with fractions of a second, such as
    // "2025-01-31T10:00:00.5Z", fails.
    return std::ranges::equal(text, std::string_view("0000-00-00T00:00:00Z"),
                              [](char c, char shape) { return shape == '0' ? is_ascii_digit(c) : c == shape; });
}

void check_game_and_names(const Json& metadata) {
    // Trimmed first, because `is_app_key` accepts no white space.
    if (!is_app_key(trimmed_member(metadata, "app_key"))) throw Refusal("投稿 app_key 无效");
    validate_display_name(metadata.get("display_name"), "投稿游戏名称");
    validate_display_name(metadata.get("binding_display_name"), "投稿 SteamVR 绑定名称", EmptyName::allowed);
    if (!named<NameSource>(trimmed_member(metadata, "name_source"))) throw Refusal("投稿名称来源无效");
    if (!metadata.get("name_confirmed").if_bool()) throw Refusal("投稿名称确认状态无效");
}

}  // namespace

std::string validate_identity_field(std::string_view value, std::string_view label, IdentityCharacters characters) {
    const std::string_view text = strip(value);
    // The limit counts code points, not bytes, so a name of 64 Chinese characters passes.
    if (text.empty() || code_point_count(text) > max_identity_length || has_control_character(text)) {
        throw Refusal(fmt::format("{}无效", label));
    }
    // Unlike a preset id, this has no rule for the first character and allows upper case: "_Abc"
    // passes.
    if (characters == IdentityCharacters::ascii_word && !is_ascii_word(text, "_-")) {
        throw Refusal(fmt::format("{}只能包含 ASCII 字母、数字、下划线和短横线", label));
    }
    return std::string(text);
}

std::string validate_user_name(std::string_view value) {
    return validate_identity_field(value, "用户名称", IdentityCharacters::any);
}

std::string validate_user_id(std::string_view value) {
    return validate_identity_field(value, "用户 ID", IdentityCharacters::ascii_word);
}

void validate_submission_metadata(const Json& value) {
    if (!value.if_object()) throw Refusal("投稿元数据必须是对象");
    // Read before the shape is known, since it selects the members to require.
    const Json& version = value.get("schema_version");
    if (!has_members_of(*value.if_object(), version)) throw Refusal("投稿元数据字段或版本无效");

    validate_user_id(value.text_of("user_id"));
    validate_user_name(value.text_of("user_name"));
    validate_preset_id(value.text_of("preset_id"));
    if (!is_utc_stamp(value.text_of("submitted_at_utc"))) throw Refusal("投稿 UTC 时间无效");
    if (!is_sha256(value.text_of("binding_sha256"))) throw Refusal("投稿 binding_sha256 无效");
    // A version 1 object has none of these members, so checking them there would refuse every such
    // object.
    if (version == submission_schema_version) check_game_and_names(value);
}

}  // namespace kivrel
