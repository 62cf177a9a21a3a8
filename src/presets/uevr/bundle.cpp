/*
 * Reads and writes the bundle document, with reading as the one judge of both. A received text is
 * parsed, its envelope checked, and then its names, binding and files are taken out one after
 * another into a record; the files are finally unpacked into a temporary folder to pass the checks
 * of a real profile. Building goes the other way, from a payload on disk to a document, and ends
 * by sending the serialised result through that same reading path. Errors about profiles are
 * rethrown as schema errors with the cause nested, so callers meet one type for a broken rule.
 */
#include "presets/uevr/bundle.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include "platform/files.h"
#include "presets/formats/digest.h"
#include "support/json_reader.h"
#include "support/json_writer.h"

namespace kivrel {
namespace {

using Refusal = ControllerPresetSchemaError;

Json parse_bundle(std::string_view raw, std::int64_t maximum_bytes) {
    if (raw.empty()) throw Refusal("UEVR 组合预设内容为空");
    // Tested before parsing, so that an oversized text never reaches the parser. `cmp_greater`
    // compares by value across signedness: a negative maximum refuses everything instead of
    // turning into a huge limit.
    if (std::cmp_greater(raw.size(), maximum_bytes)) throw Refusal("UEVR 组合预设超过允许大小");
    try {
        require_utf8(raw);
        return parse_json(raw, JsonDialect::python);
    } catch (const ValueError& error) {
        std::throw_with_nested(Refusal(fmt::format("UEVR 组合预设 JSON 无效: {}", error.message())));
    }
}

void validate_envelope(const Json& document, bool allow_submission_metadata) {
    const JsonObject* members = document.if_object();
    if (!members) throw Refusal("UEVR 组合预设必须是对象");
    std::vector<std::string_view> unknown;
    for (const JsonMember* member : members->sorted()) {
        // Without permission the metadata falls through to the next line and is reported as an
        // unknown field.
        if (allow_submission_metadata && member->key == submission_metadata_field) continue;
        if (!is_one_of(member->key, bundle_fields)) unknown.push_back(member->key);
    }
    if (!unknown.empty()) throw Refusal(fmt::format("UEVR 组合预设包含未知字段: {}", fmt::join(unknown, ", ")));
    // Together with the check above this makes the members exactly the expected ones, so the later
    // steps need not ask whether one is absent.
    if (!std::ranges::all_of(bundle_fields, [&](std::string_view key) { return members->contains(key); })) {
        throw Refusal("UEVR 组合预设缺少必要字段");
    }
    if (document.get("schema_version") != preset_bundle_schema_version ||
        document.get("preset_type") != uevr_preset_type || document.get("controller_type") != controller_type) {
        throw Refusal("UEVR 组合预设版本或类型无效");
    }
}

std::string read_preset_id(const Json& document, const std::optional<std::string>& expected) {
    std::string id = validate_preset_id(document.text_of("preset_id"));
    // The expected id passes the same validation, so that two normalised ids are compared; a
    // malformed expected id is refused too.
    if (expected && validate_preset_id(*expected) != id) throw Refusal("UEVR 组合预设 ID 不匹配");
    return id;
}

/// The metadata beside the binding is held to the rules that it would meet inside it.
ValidatedBinding read_binding(const Json& document) {
    // The envelope's app key and category become what the binding is expected to have, so the two
    // places cannot disagree.
    BindingOptions options{.expected_app_key = document.text_of("app_key"),
                           .expected_category = document.text_of("category")};
    ValidatedBinding binding = validate_binding_mapping(document.get("binding_config"), options);
    if (const Json& metadata = document.get(submission_metadata_field); !metadata.is_null()) {
        // Works on a copy whose validation result is thrown away: only a refusal matters here. The
        // binding that is returned stays without the metadata.
        Json submission = binding.data;
        submission.if_object()->set(submission_metadata_field, metadata);
        options.allow_submission_metadata = true;
        validate_binding_mapping(std::move(submission), options);
    }
    return binding;
}

bool has_exactly(const Json& value, std::initializer_list<std::string_view> keys) {
    return value.if_object() && value.if_object()->has_exactly(keys);
}

std::string read_profile_name(const Json& profile) {
    const std::string* name = profile.get("profile_name").if_text();
    if (!name || !has_exactly(profile, {"profile_name", "files"})) throw Refusal("UEVR 组合预设的 uevr 字段无效");
    try {
        return validate_uevr_profile_name(*name);
    } catch (const UevrPresetError& error) {
        std::throw_with_nested(Refusal(error.message()));
    }
}

/// All that stands between a stranger's text and a path on this machine.
std::string read_file_name(const Json& entry) {
    try {
        return validate_uevr_file_name(entry.text_of("name"));
    } catch (const UevrPresetError&) {
        std::throw_with_nested(Refusal("UEVR 组合预设文件名无效"));
    }
}

BundledUevrFile read_file_entry(const Json& entry, const std::vector<BundledUevrFile>& earlier) {
    if (!has_exactly(entry, {"name", "size", "sha256", "content"})) throw Refusal("UEVR 组合预设文件条目无效");
    std::string name = read_file_name(entry);
    // An exact comparison with the entries read before this one, which is why the caller passes
    // its growing list.
    if (std::ranges::count(earlier, name, &BundledUevrFile::name) > 0) throw Refusal("UEVR 组合预设文件名无效");
    const std::string* content = entry.get("content").if_text();
    if (!content) throw Refusal("UEVR 组合预设文件内容必须是文本");

    const std::int64_t* size = entry.get("size").if_integer();
    std::string digest = entry.text_of("sha256");
    // The size counts bytes of UTF-8, not characters: a content of "é" must state 2. The digest is
    // compared as text and so must be spelled just as `sha256_bytes` spells it. An empty file is
    // refused even if its size and digest agree.
    if (!size || std::cmp_not_equal(*size, content->size()) || content->empty() ||
        content->size() > uevr_max_file_bytes || digest != sha256_bytes(*content)) {
        throw Refusal("UEVR 组合预设文件大小或哈希无效");
    }
    return {std::move(name), Bytes{*content}, std::move(digest)};
}

std::vector<BundledUevrFile> read_files(const Json& profile) {
    const JsonArray* entries = profile.get("files").if_array();
    if (!entries || entries->empty() || entries->size() > uevr_max_files) throw Refusal("UEVR 组合预设文件列表无效");
    std::vector<BundledUevrFile> files;
    std::size_t total_bytes = 0;
    for (const Json& entry : *entries) {
        files.push_back(read_file_entry(entry, files));
        total_bytes += files.back().content.octets.size();
        // Checked after each file, so the copying stops at the first one that goes over the total.
        if (total_bytes > uevr_max_total_bytes) throw Refusal("UEVR 组合预设文件总大小超限");
    }
    return files;
}

/// Unpacks the files, so that they are judged as this system will store them.
void validate_as_profile(const std::string& profile_name, const std::vector<BundledUevrFile>& files) {
    const platform::TemporaryFolder folder("kivrel-uevr-bundle-validate-");
    UevrPresetPayload payload{profile_name, {}};
    for (const BundledUevrFile& file : files) {
        // The names become paths here, so they must have passed `read_file_name` before this
        // function is called.
        payload.files.push_back({file.name, folder.path() / path_from(file.name)});
        platform::local_files().write(payload.files.back().path, file.content);
    }
    try {
        validate_uevr_payload(payload);
    } catch (const UevrPresetError& error) {
        std::throw_with_nested(Refusal(fmt::format("UEVR 组合预设无效: {}", error.message())));
    }
}

JsonObject file_entry(const UevrPresetFile& file) {
    const std::string raw = platform::read_file(file.path);
    require_utf8(raw);
    // The mark is dropped before measuring and hashing, so that size, digest and content describe
    // the same bytes: a file of 3 bytes of mark and 10 of text is entered with size 10.
    // `read_file_entry` would refuse the entry otherwise.
    const std::string_view content = without_bom(raw);
    return {{"name", file.name}, {"size", content.size()}, {"sha256", sha256_bytes(content)}, {"content", content}};
}

JsonObject profile_entry(const UevrPresetPayload& unchecked) {
    try {
        // From here on the payload that the validation returns is used, not the one handed in.
        const UevrPresetPayload payload = validate_uevr_payload(unchecked);
        JsonArray files;
        for (const UevrPresetFile& file : payload.files) files.emplace_back(file_entry(file));
        return {{"profile_name", payload.profile_name}, {"files", std::move(files)}};
    } catch (const UevrPresetError& error) {
        // Never returns, hence no return statement after it.
        refuse_bundle_payload(error);
    }
}

/// The binding is replaced too: the original still has the private members, which must not be uploaded.
void attach_submission(JsonObject& document, Json submission) {
    const Json& metadata = submission.get(submission_metadata_field);
    if (!metadata.if_object()) throw Refusal("UEVR 投稿元数据无效");
    // Must come before the erase: `metadata` refers into `submission`, and would dangle once the
    // member is gone.
    document.set(submission_metadata_field, metadata);
    submission.if_object()->erase(submission_metadata_field);
    document.set("binding_config", std::move(submission));
}

}  // namespace

std::string validate_bundle_display_name(std::string_view text) {
    return validate_display_name(text, "UEVR 组合预设显示名称");
}

ValidatedPresetBundle validate_uevr_preset_bundle(std::string_view raw, const BundleOptions& options) {
    const Json document = parse_bundle(raw, options.maximum_bytes);
    validate_envelope(document, options.allow_submission_metadata);

    ValidatedPresetBundle bundle;
    bundle.preset_id = read_preset_id(document, options.expected_preset_id);
    bundle.display_name = validate_bundle_display_name(document.text_of("display_name"));
    bundle.binding = read_binding(document);
    bundle.submission_metadata = document.get(submission_metadata_field);
    bundle.profile_name = read_profile_name(document.get("uevr"));
    bundle.files = read_files(document.get("uevr"));
    validate_as_profile(bundle.profile_name, bundle.files);
    // Sorts the record only. The canonical bytes below are made from the document, so neither this
    // order nor the trimming of names reaches them or their hash.
    sort_by_folded_name(bundle.files);

    bundle.canonical_bytes = Bytes{canonical_json_bytes(document)};
    // The canonical text need not be as long as the text that came in, so passing the first limit
    // does not settle this one.
    if (std::cmp_greater(bundle.canonical_bytes.octets.size(), options.maximum_bytes)) {
        throw Refusal("UEVR 组合预设规范化后超过允许大小");
    }
    bundle.sha256 = sha256_bytes(bundle.canonical_bytes);
    return bundle;
}

ValidatedPresetBundle create_uevr_preset_bundle(const BundleSource& source) {
    const std::string id = validate_preset_id(source.preset_id);
    const std::string display_name = validate_bundle_display_name(source.display_name);
    // `source.payload` is called while this list is built, after both names have passed. It must
    // hold a function, since calling an empty one throws std::bad_function_call.
    JsonObject document{
        {"schema_version", preset_bundle_schema_version},
        {"preset_type", uevr_preset_type},
        {"preset_id", id},
        {"display_name", display_name},
        {"app_key", source.binding.app_key},
        {"category", source.binding.category},
        {"controller_type", controller_type},
        {"binding_config", source.binding.data},
        {"uevr", profile_entry(source.payload())},
    };
    // Overwrites the "binding_config" set above, so it has to follow the construction of the
    // document.
    if (source.prepared_submission) attach_submission(document, source.prepared_submission->data);
    // Metadata is permitted only if a submission was given, and the size limit is the default one.
    return validate_uevr_preset_bundle(
        canonical_json_bytes(std::move(document)),
        {.expected_preset_id = id, .allow_submission_metadata = source.prepared_submission.has_value()});
}

void refuse_bundle_payload(const UevrPresetError& error) {
    // Nests the exception being handled at this moment, not the argument, which only supplies the
    // message. Called outside a handler, it would throw without a cause.
    std::throw_with_nested(Refusal(fmt::format("UEVR 预设无效: {}", error.message())));
}

}  // namespace kivrel
