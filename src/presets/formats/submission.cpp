/*
 * Makes a submission out of a binding in two passes through the binding check. The first pass
 * takes the public part alone and gives the digest that the metadata records; the second takes the
 * same data with the metadata set in it, and gives the final bytes and digest. Private members are
 * dropped before the first pass, so neither digest covers them.
 */
#include "presets/formats/submission.h"

#include <fmt/format.h>

#include "presets/formats/binding_vocabulary.h"
#include "support/names.h"
#include "support/text.h"
#include "support/time.h"

namespace kivrel {
namespace {

namespace chrono = std::chrono;

/// Also drops the metadata of an earlier submission.
Json public_part(const Json& binding) {
    const JsonObject* members = binding.if_object();
    if (!members) return binding;  // For the binding check to refuse.
    JsonObject part;
    for (const auto& [key, content] : *members) {
        // The key itself is judged by the list of allowed fields alone; `strip_private_fields`
        // only looks at the keys inside its content.
        if (is_one_of(key, allowed_top_level_fields)) part.set(key, strip_private_fields(content));
    }
    return part;
}

std::string submission_stamp(const std::optional<chrono::sys_seconds>& given) {
    return utc_stamp(given.value_or(chrono::floor<chrono::seconds>(chrono::system_clock::now())), StampForm::extended);
}

NameSource name_source_of(const SubmissionDetails& details) {
    const std::string source = details.name_source.value_or("");
    // Only a text without any characters falls back. One of blanks goes on to
    // `validate_name_source`.
    return source.empty() ? NameSource::binding_fallback : validate_name_source(source);
}

}  // namespace

Json strip_private_fields(const Json& value) {
    if (const JsonObject* members = value.if_object()) {
        std::vector<JsonMember> kept;
        for (const auto& [key, content] : *members) {
            // A private key goes with all that is below it, and in any letter case: "UserName"
            // folds to "username" and is dropped. Keys alone decide; the text of a value is not
            // looked at.
            if (!is_one_of(casefold(key), privacy_keys)) kept.push_back({key, strip_private_fields(content)});
        }
        return JsonObject(std::move(kept));
    }
    if (const JsonArray* items = value.if_array()) {
        JsonArray stripped;
        for (const Json& item : *items) stripped.push_back(strip_private_fields(item));
        return stripped;
    }
    return value;
}

PreparedSubmission prepare_submission(const ValidatedBinding& binding, const SubmissionDetails& details) {
    const std::string user_id = validate_user_id(details.user_id);
    const std::string user_name = validate_user_name(details.user_name);
    const std::string preset_id = validate_preset_id(details.preset_id);

    // The public part must still be for the same app and category as the binding it was taken
    // from. The second pass uses the same expectations.
    BindingOptions options{.expected_app_key = binding.app_key, .expected_category = binding.category};
    ValidatedBinding base = validate_binding_mapping(public_part(binding.data), options);

    const std::string game_name = details.display_name.value_or(binding.display_name);
    const std::string binding_name = details.binding_display_name.value_or(binding_display_name(base.data));
    JsonObject metadata{
        {"schema_version", submission_schema_version},
        {"user_id", user_id},
        {"user_name", user_name},
        {"preset_id", preset_id},
        {"app_key", base.app_key},
        {"submitted_at_utc", submission_stamp(details.submitted_at_utc)},
        {"binding_sha256", base.sha256},
    };
    metadata.set("display_name", validate_display_name(game_name, "游戏名称"));
    metadata.set("binding_display_name", validate_display_name(binding_name, "SteamVR 绑定名称", EmptyName::allowed));
    metadata.set("name_source", name_of(name_source_of(details)));
    // Null is tested first because `validate_name_confirmed` would refuse it; here it means false.
    metadata.set("name_confirmed",
                 !details.name_confirmed.is_null() && validate_name_confirmed(details.name_confirmed));
    // `base.sha256` was taken before this step, so it describes the binding without the metadata.
    // It could not cover the metadata, which contains it.
    base.data.if_object()->set(submission_metadata_field, std::move(metadata));

    options.allow_submission_metadata = true;
    // Only the data of `base` is moved away; its digest is still needed for the result.
    ValidatedBinding submission = validate_binding_mapping(std::move(base.data), options);
    return {.data = std::move(submission.data),
            .canonical_bytes = std::move(submission.canonical_bytes),
            .sha256 = std::move(submission.sha256),
            .binding_sha256 = std::move(base.sha256)};
}

}  // namespace kivrel
