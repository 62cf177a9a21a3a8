// app.uevr_bundle: the document in which a UEVR preset travels.
#include "presets/uevr/bundle.h"
#include "python/json.h"
#include "python/module.h"
#include "python/presets/format_records.h"
#include "python/presets/uevr_records.h"

namespace kivrel::python {

// Has to stand in this namespace and not in the unnamed one below, because a specialization
// belongs to the namespace of its template. It must also come before module.record() first uses
// it.
template <>
struct Record<BundledUevrFile> {
    static constexpr auto module = "app.uevr_bundle";
    static constexpr auto name = "BundledUevrFile";
    static constexpr std::tuple fields{
        Field{"name", &BundledUevrFile::name},
        Field{"content", &BundledUevrFile::content},
        Field{"sha256", &BundledUevrFile::sha256},
    };
};

template <>
struct Record<ValidatedPresetBundle> {
    static constexpr auto module = "app.uevr_bundle";
    static constexpr auto name = "ValidatedPresetBundle";
    // Only submission_metadata is marked as defaulted, and it stands last, after the fields
    // without a default; a bundle without a submission can leave it out.
    static constexpr std::tuple fields{
        Field{"preset_id", &ValidatedPresetBundle::preset_id},
        Field{"display_name", &ValidatedPresetBundle::display_name},
        Field{"binding", &ValidatedPresetBundle::binding},
        Field{"profile_name", &ValidatedPresetBundle::profile_name},
        Field{"files", &ValidatedPresetBundle::files},
        Field{"canonical_bytes", &ValidatedPresetBundle::canonical_bytes},
        Field{"sha256", &ValidatedPresetBundle::sha256},
        Field{"submission_metadata", &ValidatedPresetBundle::submission_metadata, defaulted},
    };
};

namespace {

// Reads the payload by the rules of payload_to_validate(), but turns its UevrPresetError into the
// refusal that bundles use, so that callers of create() have one kind of error to handle.
UevrPresetPayload payload_to_bundle(nb::handle payload) {
    try {
        return payload_to_validate(payload);
    } catch (const UevrPresetError& error) {
        // This has to throw: no return follows it, so coming back from here would leave the
        // function without a value.
        refuse_bundle_payload(error);
    }
}

// The work runs without the GIL, and only the reading of the Python payload takes it back for a
// moment.
ValidatedPresetBundle create(std::string preset_id, std::string display_name, ValidatedBinding binding,
                             nb::handle payload, std::optional<PreparedSubmission> prepared_submission) {
    // Reading is put off until the bundle code asks for the payload. The handle is borrowed, which
    // is enough because the caller's argument lives until create() returns.
    const auto read_payload = [payload] {
        // The lambda is called from inside without_gil() below, and touching the payload without
        // the GIL would corrupt the interpreter's state.
        const WithGil gil;
        return payload_to_bundle(payload);
    };
    const BundleSource source{std::move(preset_id), std::move(display_name), std::move(binding), read_payload,
                              std::move(prepared_submission)};
    // `source` is captured by reference, which holds because the call finishes before create()
    // returns.
    return without_gil([&] { return create_uevr_preset_bundle(source); });
}

// Registered with Gil::released, so nothing in here may touch a Python object; the arguments have
// been converted before it starts.
ValidatedPresetBundle validate(const Bytes& raw, std::optional<std::string> expected_preset_id,
                               bool allow_submission_metadata, ByteLimit maximum_bytes) {
    return validate_uevr_preset_bundle(raw,
                                       {std::move(expected_preset_id), allow_submission_metadata, maximum_bytes.bytes});
}

}  // namespace

NB_MODULE(uevr_bundle, handle) {
    Module module(handle, "Packs a UEVR preset into one JSON document, and checks such documents.",
                  {"app.preset_rules", "app.uevr_profiles"});
    module.constant("PRESET_BUNDLE_SCHEMA_VERSION", preset_bundle_schema_version);
    module.constant("MAX_PRESET_BUNDLE_BYTES", max_preset_bundle_bytes);
    // Built from the C++ list of fields, so that Python compares against the very names the C++
    // code holds.
    module.constant("_BUNDLE_FIELDS", to_frozenset(bundle_fields));
    module.record<BundledUevrFile>("One file of a profile, with the bytes that belong in it.");
    module.record<ValidatedPresetBundle>("A bundle that has passed every rule.");
    // Registered without Gil::released, unlike the validation below, because create() lets go of
    // the GIL itself and needs it back for the payload.
    module.function(
        "create_uevr_preset_bundle(*, preset_id, display_name, binding, payload, prepared_submission=None)", create,
        "The validated bundle of a preset, or ControllerPresetSchemaError. With a prepared submission it carries "
        "that one's metadata and its binding, which has no private members.");
    module.function(
        "validate_uevr_preset_bundle(raw, *, expected_preset_id=None, allow_submission_metadata=False, "
        "maximum_bytes=MAX_PRESET_BUNDLE_BYTES)",
        validate, "The bundle in these bytes, or ControllerPresetSchemaError.", Gil::released);
    // A value that is no string is first turned into text, and the rules for names are then
    // applied to that text.
    module.function(
        "_validate_display_name(value)",
        [](const Json& value) { return validate_bundle_display_name(text_form(value)); },
        "The trimmed display name of a bundle, from the value's text form, or ControllerPresetSchemaError.");
}

}  // namespace kivrel::python
