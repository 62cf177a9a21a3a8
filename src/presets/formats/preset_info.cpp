/*
 * Turns name metadata into a checked `ValidatedPresetInfo`, in whichever form it arrives. A file
 * becomes bytes, bytes become a Json value, and loose fields become a Json object; all three ways
 * end in `validate_preset_info_mapping`, so the rules for members stand in one place. The shape is
 * checked before other members are read, and the first broken rule throws.
 */
#include "presets/formats/preset_info.h"

#include <fmt/format.h>

#include <exception>

#include "presets/formats/digest.h"
#include "presets/formats/document_file.h"
#include "support/json_reader.h"
#include "support/json_writer.h"
#include "support/names.h"
#include "support/text.h"

namespace kivrel {
namespace {

using Refusal = ControllerPresetSchemaError;

Json parse_preset_info(std::string_view raw) {
    try {
        require_utf8(raw);
        return parse_json(raw, JsonDialect::strict);
    } catch (const ValueError& error) {
        // Has to be thrown from inside the handler, since that is where the error being handled
        // can be nested. Only a ValueError is turned into a refusal; anything else passes through.
        std::throw_with_nested(Refusal(fmt::format("预设名称元数据 JSON 无效: {}", error.what())));
    }
}

void check_shape(const Json& value) {
    const JsonObject* members = value.if_object();
    if (!members) throw Refusal("预设名称元数据必须是对象");
    const bool is_complete = members->has_exactly({"schema_version", "preset_id", "app_key", "display_name",
                                                   "binding_display_name", "name_source", "name_confirmed"});
    // `is_complete` is tested first, so the version is compared only in an object that has it.
    if (!is_complete || value.get("schema_version") != preset_info_schema_version) {
        throw Refusal("预设名称元数据字段或版本无效");
    }
}

}  // namespace

ValidatedPresetInfo build_preset_info(const PresetInfoFields& fields) {
    return validate_preset_info_mapping(JsonObject{
        {"schema_version", preset_info_schema_version},
        {"preset_id", fields.preset_id},
        {"app_key", fields.app_key},
        {"display_name", fields.display_name},
        {"binding_display_name", fields.binding_display_name},
        {"name_source", fields.name_source},
        {"name_confirmed", fields.name_confirmed},
    });
}

ValidatedPresetInfo validate_preset_info_file(const Path& path, const PresetInfoOptions& options) {
    return validate_preset_info_bytes(read_document(path, options.maximum_bytes, "无法读取预设名称元数据: "), options);
}

ValidatedPresetInfo validate_preset_info_bytes(std::string_view raw, const PresetInfoOptions& options) {
    if (raw.empty()) throw Refusal("预设名称元数据为空");
    // The signed size matches the signed limit, so the comparison mixes no signs. The limit itself
    // still passes: by default 16384 bytes are accepted and 16385 are not.
    if (std::ssize(raw) > options.maximum_bytes) throw Refusal("预设名称元数据超过允许大小");
    return validate_preset_info_mapping(parse_preset_info(raw), options);
}

ValidatedPresetInfo validate_preset_info_mapping(Json value, const PresetInfoOptions& options) {
    check_shape(value);

    ValidatedPresetInfo info;
    info.preset_id = validate_preset_id(value.text_of("preset_id"));
    info.app_key = trimmed_member(value, "app_key");
    if (!is_app_key(info.app_key)) throw Refusal("预设名称元数据 app_key 无效: " + quoted_text(info.app_key));
    // Both expectations are compared with the cleaned values, so white space around an id in the
    // document causes no mismatch.
    if (contradicts(options.expected_preset_id, info.preset_id)) throw Refusal("预设名称元数据 preset_id 不匹配");
    if (contradicts(options.expected_app_key, info.app_key)) throw Refusal("预设名称元数据 app_key 不匹配");

    info.display_name = validate_display_name(value.get("display_name"), "游戏名称");
    info.binding_display_name =
        validate_display_name(value.get("binding_display_name"), "SteamVR 绑定名称", EmptyName::allowed);
    info.name_source = name_of(validate_name_source(value.text_of("name_source")));
    info.name_confirmed = validate_name_confirmed(value.get("name_confirmed"));

    // Bytes and digest come from the object as given, not from the cleaned fields: two documents
    // that differ only in spaces around a name yield equal fields but are digested separately.
    // Both must be made before `value` is moved away below.
    info.canonical_bytes = {canonical_json_bytes(value)};
    info.sha256 = sha256_bytes(info.canonical_bytes);
    info.data = std::move(value);
    return info;
}

}  // namespace kivrel
