#include "presets/formats/binding.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <exception>

#include "presets/formats/binding_vocabulary.h"
#include "presets/formats/digest.h"
#include "presets/formats/document_file.h"
#include "presets/formats/submission_metadata.h"
#include "support/json_reader.h"
#include "support/json_writer.h"
#include "support/text.h"

namespace kivrel {
namespace {

using Refusal = ControllerPresetSchemaError;

Json parse_binding(std::string_view raw) {
    try {
        require_utf8(raw);
        return parse_json(raw, JsonDialect::strict);
    } catch (const DecodeError&) {
        std::throw_with_nested(Refusal("手柄映射必须使用 UTF-8"));
    } catch (const JsonError& error) {
        std::throw_with_nested(Refusal(fmt::format("手柄映射 JSON 无效: {}", error.what())));
    }
}

/// A refusal lists every key that is not allowed.
void check_keys(const JsonObject& members, auto is_allowed, std::string_view refusal) {
    std::vector<std::string_view> strangers;
    for (const JsonMember& member : members) {
        if (!is_allowed(member.key)) strangers.push_back(member.key);
    }
    if (strangers.empty()) return;
    std::ranges::sort(strangers);
    throw Refusal(fmt::format("{}{}", refusal, fmt::join(strangers, ", ")));
}

bool is_text_in(const Json& value, const auto& table) { return value.if_text() && is_one_of(*value.if_text(), table); }

bool is_action_set(std::string_view name) {
    constexpr std::string_view prefix = "/actions/";
    return name.starts_with(prefix) && name != prefix && is_ascii_word(name.substr(prefix.size()), "_.-");
}

bool is_action_of(const Json& output, std::string_view action_set) {
    if (!output.if_text() || !output.if_text()->starts_with(action_set)) return false;
    const std::string_view rest = std::string_view(*output.if_text()).substr(action_set.size());
    return rest.starts_with("/in/") || rest.starts_with("/out/");
}

void check_inputs(const Json& inputs) {
    if (inputs.is_null() || (inputs.if_array() && inputs.if_array()->empty())) return;
    if (!inputs.if_object()) throw Refusal("手柄映射 inputs 必须是对象");
    const auto is_allowed = [](std::string_view key) { return is_one_of(key, allowed_input_keys); };
    check_keys(*inputs.if_object(), is_allowed, "手柄映射包含不允许的输入键: ");
}

void check_own_members(const Json& object, std::string_view action_set) {
    if (const Json& path = object.get("path"); !path.is_null() && !is_text_in(path, allowed_source_paths)) {
        throw Refusal("手柄映射包含不允许的输入路径: " + quoted_form(path));
    }
    if (const Json& mode = object.get("mode"); !mode.is_null() && !is_text_in(mode, allowed_modes)) {
        throw Refusal("手柄映射包含不允许的 mode: " + quoted_form(mode));
    }
    check_inputs(object.get("inputs"));
    if (const Json& output = object.get("output"); !output.is_null() && !is_action_of(output, action_set)) {
        throw Refusal("手柄映射 action 引用不一致: " + quoted_form(output));
    }
}

}  // namespace

void validate_binding_tree(const Json& value, std::string_view action_set) {
    if (const JsonObject* members = value.if_object()) {
        check_own_members(value, action_set);
        for (const JsonMember& member : *members) validate_binding_tree(member.value, action_set);
    } else if (const JsonArray* items = value.if_array()) {
        for (const Json& item : *items) validate_binding_tree(item, action_set);
    }
}

namespace {

void check_action_sets(const Json& bindings) {
    const JsonObject* action_sets = bindings.if_object();
    if (!action_sets || action_sets->empty()) throw Refusal("手柄映射 bindings 必须是非空对象");
    for (const auto& [name, content] : *action_sets) {
        if (!is_action_set(name)) throw Refusal("手柄映射 action set 无效: " + quoted_text(name));
        if (!content.if_object()) throw Refusal("action set 内容必须是对象: " + name);
        validate_binding_tree(content, name);
    }
}

void check_top_level(const Json& value, const BindingOptions& options) {
    if (!value.if_object()) throw Refusal("手柄映射内容必须是对象");
    const auto is_allowed = [&](std::string_view key) {
        return key == submission_metadata_field ? options.allow_submission_metadata
                                                : is_one_of(key, allowed_top_level_fields);
    };
    check_keys(*value.if_object(), is_allowed, "手柄映射包含不允许的顶层字段: ");
}

void check_metadata(const Json& metadata, std::string_view app_key) {
    validate_submission_metadata(metadata);
    if (metadata.get("schema_version") == submission_schema_version && metadata.get("app_key") != app_key) {
        throw Refusal("投稿元数据 app_key 不匹配");
    }
}

}  // namespace

ValidatedBinding validate_binding_file(const Path& path, const BindingOptions& options) {
    return validate_binding_bytes(read_document(path, options.maximum_bytes, "无法读取手柄映射: "), options);
}

ValidatedBinding validate_binding_bytes(std::string_view raw, const BindingOptions& options) {
    if (raw.empty()) throw Refusal("手柄映射文件为空");
    if (std::ssize(raw) > options.maximum_bytes) throw Refusal(std::string(binding_too_large));
    return validate_binding_mapping(parse_binding(raw), options);
}

ValidatedBinding validate_binding_mapping(Json value, const BindingOptions& options) {
    check_top_level(value, options);

    ValidatedBinding binding;
    binding.app_key = trimmed_member(value, "app_key");
    if (!is_app_key(binding.app_key)) throw Refusal("手柄映射 app_key 无效: " + quoted_text(binding.app_key));
    if (contradicts(options.expected_app_key, binding.app_key)) throw Refusal("手柄映射 app_key 不匹配");

    if (value.get("controller_type") != controller_type) {
        throw Refusal(fmt::format("手柄映射控制器类型必须是 {}", controller_type));
    }

    binding.category = trimmed_member(value, "category");
    if (!is_one_of(binding.category, allowed_categories)) {
        throw Refusal("手柄映射 category 无效: " + quoted_text(binding.category));
    }
    if (contradicts(options.expected_category, binding.category)) throw Refusal("手柄映射 category 不匹配");

    check_action_sets(value.get("bindings"));
    if (const Json* metadata = value.find(submission_metadata_field)) check_metadata(*metadata, binding.app_key);

    binding.display_name = binding_display_name(value);
    if (binding.display_name.empty()) binding.display_name = binding.app_key;
    binding.canonical_bytes = {canonical_json_bytes(value)};
    binding.sha256 = sha256_bytes(binding.canonical_bytes);
    binding.data = std::move(value);
    return binding;
}

std::string binding_display_name(const Json& data) {
    for (const std::string_view key : {"app_name", "application_name", "name", "description"}) {
        const std::string* text = data.get(key).if_text();
        if (text && !strip(*text).empty()) return std::string(strip(*text));
    }
    return {};
}

}  // namespace kivrel
