// app.preset_rules: what a valid preset document is.
#include "presets/formats/binding_vocabulary.h"
#include "presets/formats/digest.h"
#include "python/module.h"
#include "python/path.h"
#include "python/presets/format_records.h"
#include "support/json_writer.h"

namespace kivrel::python {
namespace {

using OptionalText = std::optional<std::string>;

/// An argument of any type that the rules themselves refuse unless it is a dictionary.
struct Document {
    // Null stands for whatever was not a dictionary, so a wrong type reaches the rules as a value
    // they can refuse, not as a failed conversion.
    Json value;
};

/// An argument of any type that the rules themselves refuse unless it is a text.
struct MaybeText {
    // Null when the argument was not a text. An empty text stays a text, so the two cases remain
    // distinct.
    Json value;
};

/// An argument of any type, as `str()` gives it.
struct TextForm {
    // A text is held unchanged, and any other object as its `repr`: the integer 42 becomes "42".
    std::string text;
};

/// An argument of any type that the rules themselves refuse unless it is a boolean or None.
struct Flag {
    // Three states: null for None, a boolean for a boolean, and the name of the Python type for
    // anything else. The integer 1 is held as "int", so it cannot pass for true.
    Json value;
};

}  // namespace

// The specialisations stand between the two unnamed namespaces because C++ allows them only in a
// namespace that encloses the primary template, not in one nested inside it.
template <>
struct Convert<Document> {
    static Document from_python(nb::handle object) {
        // Subclasses of `dict` pass too. The `python::` prefix is needed: inside this member the
        // plain name `from_python` finds the member itself, which hides the namespace's template.
        return {PyDict_Check(object.ptr()) ? python::from_python<Json>(object) : Json()};
    }
};

template <>
struct Convert<MaybeText> {
    static MaybeText from_python(nb::handle object) {
        return {PyUnicode_Check(object.ptr()) ? Json(python::from_python<std::string>(object)) : Json()};
    }
};

template <>
struct Convert<TextForm> {
    static TextForm from_python(nb::handle object) {
        // The text check must come first, since `repr` of a text adds quotes: ann would become
        // 'ann'.
        return {PyUnicode_Check(object.ptr()) ? python::from_python<std::string>(object) : as_text(nb::repr(object))};
    }
};

template <>
struct Convert<Flag> {
    static Flag from_python(nb::handle object) {
        // `PyBool_Check` accepts True and False alone, so 0 and 1 are not flags although they
        // compare equal to them.
        const bool is_flag = object.is_none() || PyBool_Check(object.ptr());
        return {is_flag ? python::from_python<Json>(object) : Json(Py_TYPE(object.ptr())->tp_name)};
    }
};

/// A `datetime`, without its fraction of a second. One that has no time zone is in UTC, not in local time.
template <>
struct Convert<std::chrono::sys_seconds> {
    // Calls into Python, so the GIL must be held: the conversion has to be over before a body
    // published with `Gil::released` starts.
    static std::chrono::sys_seconds from_python(nb::handle moment) {
        // A plain `date` is refused here, since `datetime` derives from `date` and not the other
        // way round.
        if (!nb::isinstance(moment, import_module("datetime").attr("datetime"))) refuse_type(moment, "datetime");
        // `utctimetuple` moves an aware time to UTC and leaves a naive one as it stands; `timegm`
        // then reads the fields as UTC, where `time.mktime` would apply the local zone. 2024-01-01
        // 12:00:00.9+02:00 becomes 10:00:00 and then 1704103200. The tuple has no field for the
        // fraction, so times before 1970 also go to the earlier second: 23:59:59.5 on 1969-12-31
        // gives -1.
        const nb::object seconds =
            call_method(import_module("calendar"), "timegm", call_method(moment, "utctimetuple"));
        // Both `timegm` and `sys_seconds` count from 1970-01-01 UTC, so the number needs no
        // offset.
        return std::chrono::sys_seconds(python::from_python<std::chrono::seconds>(seconds));
    }
};

namespace {

void publish_constants(Module& module) {
    module.constant("MAX_BINDING_BYTES", max_binding_bytes);
    module.constant("MAX_PRESET_INFO_BYTES", max_preset_info_bytes);
    module.constant("CONTROLLER_TYPE", controller_type);
    module.constant("PRESET_INFO_FILENAME", preset_info_filename);
    module.constant("PRESET_INFO_SCHEMA_VERSION", preset_info_schema_version);
    module.constant("SUBMISSION_METADATA_FIELD", submission_metadata_field);
    // The sets go out as frozensets, so Python code can test membership but cannot add to them or
    // rely on an order.
    module.constant("ALLOWED_NAME_SOURCES", to_frozenset(names(NameSource{})));
    module.constant("ALLOWED_CATEGORIES", to_frozenset(allowed_categories));
    module.constant("ALLOWED_TOP_LEVEL_FIELDS", to_frozenset(allowed_top_level_fields));
    module.constant("ALLOWED_MODES", to_frozenset(allowed_modes));
    module.constant("ALLOWED_INPUT_KEYS", to_frozenset(allowed_input_keys));
    module.constant("ALLOWED_SOURCE_PATHS", to_frozenset(allowed_source_paths));
    module.constant("_PRIVACY_KEYS", to_frozenset(privacy_keys));
}

void publish_types(Module& module) {
    // Deriving from ValueError lets a caller that catches ValueError catch these refusals as well.
    module.error("ControllerPresetSchemaError", PyExc_ValueError, "A preset document breaks a rule.");
    // This record links two steps: the binding validators return it, and `prepare_submission`
    // takes it in place of a raw document.
    module.record<ValidatedBinding>("A SteamVR binding that passed every check.");
    module.record<PreparedSubmission>("A binding without its private members, and with its submission metadata.");
    module.record<ValidatedPresetInfo>("The name metadata of a preset.");
}

void publish_basics(Module& module) {
    module.function("validate_preset_id(value)", validate_preset_id,
                    "The id stripped: 1 to 64 of a-z, 0-9, '_' and '-', beginning with a letter or a digit.");
    // Works in two steps: the Python value is turned into a sorted tree under the GIL, then
    // written out without it. {"b":1,"a":2} gives {"a":2,"b":1} and a line feed, 14 bytes.
    module.function(
        "canonical_json_bytes(value)",
        [](nb::handle value) {
            // Taken here, not as an argument, so that its errors carry no argument's name, as those of `json.dumps`.
            const Json sorted = from_python<SortedJson>(value).value;
            // Only the C++ tree is read here and no Python object is touched, which is what allows
            // the GIL to be let go.
            return without_gil([&] { return Bytes{canonical_json_bytes_in_order(sorted)}; });
        },
        "UTF-8 with sorted keys, no white space and a final line feed. A non-finite number is a ValueError.");
    // Hashes the bytes exactly as given. Equal documents with another key order share a digest
    // only if they first go through `canonical_json_bytes`.
    module.function(
        "sha256_bytes(value)", [](const Bytes& value) { return sha256_bytes(value); },
        "The SHA-256 digest, in lower-case hexadecimal.", Gil::released);
    module.function(
        "_validate_display_name(value, label, *, allow_empty=False)",
        [](const MaybeText& value, std::string_view label, bool allow_empty) {
            return validate_display_name(value.value, label, allow_empty ? EmptyName::allowed : EmptyName::refused);
        },
        "The name stripped: a text of at most 128 characters, none below U+0020. `label` names it in a refusal.");
}

// C++ parameter names are invisible to the binding code, so the lambdas' parameters must keep the
// order of the signature text above them. The names do differ: `display_name` arrives as
// `game_name`.
void publish_preset_info(Module& module) {
    module.function(
        "build_preset_info(*, preset_id, app_key, display_name, binding_display_name, name_source, name_confirmed)",
        [](const std::string& id, const std::string& app_key, const std::string& game_name,
           const std::string& binding_name, const std::string& source, const Flag& confirmed) {
            // Filled by position, and the first five values are all strings, so swapping two of
            // them would still compile.
            return build_preset_info({id, app_key, game_name, binding_name, source, confirmed.value});
        },
        "A new name metadata document, as a ValidatedPresetInfo.", Gil::released);
    module.function(
        "validate_preset_info_mapping(value, *, expected_preset_id=None, expected_app_key=None)",
        [](Document document, const OptionalText& id, const OptionalText& app_key) {
            // The tree was built for this call, so it can be moved from without changing the
            // caller's dictionary. No byte limit is passed, as there are no raw bytes to measure.
            return validate_preset_info_mapping(std::move(document.value), {id, app_key});
        },
        "The ValidatedPresetInfo of a parsed document.", Gil::released);
    module.function(
        "validate_preset_info_bytes(raw, *, expected_preset_id=None, expected_app_key=None, "
        "maximum_bytes=MAX_PRESET_INFO_BYTES)",
        [](const Bytes& raw, const OptionalText& id, const OptionalText& app_key, ByteLimit limit) {
            return validate_preset_info_bytes(raw, {id, app_key, limit.bytes});
        },
        "The ValidatedPresetInfo of strict JSON in UTF-8.", Gil::released);
    module.function(
        "validate_preset_info_file(path, *, expected_preset_id=None, expected_app_key=None, "
        "maximum_bytes=MAX_PRESET_INFO_BYTES)",
        [](const Path& path, const OptionalText& id, const OptionalText& app_key, ByteLimit limit) {
            // Runs without the GIL, so a slow disk does not hold up other Python threads.
            return validate_preset_info_file(path, {id, app_key, limit.bytes});
        },
        "The ValidatedPresetInfo of a file.", Gil::released);
}

void publish_bindings(Module& module) {
    module.function(
        "validate_binding_mapping(value, *, expected_app_key=None, expected_category=None, "
        "allow_submission_metadata=False)",
        [](Document document, const OptionalText& app_key, const OptionalText& category, bool allow_metadata) {
            return validate_binding_mapping(std::move(document.value), {app_key, category, allow_metadata});
        },
        "The ValidatedBinding of a parsed document.", Gil::released);
    module.function(
        "validate_binding_bytes(raw, *, expected_app_key=None, expected_category=None, "
        "allow_submission_metadata=False, maximum_bytes=MAX_BINDING_BYTES)",
        [](const Bytes& raw, const OptionalText& app_key, const OptionalText& category, bool allow_metadata,
           ByteLimit limit) { return validate_binding_bytes(raw, {app_key, category, allow_metadata, limit.bytes}); },
        "The ValidatedBinding of strict JSON in UTF-8.", Gil::released);
    module.function(
        "validate_binding_file(path, *, expected_app_key=None, expected_category=None, "
        "allow_submission_metadata=False, maximum_bytes=MAX_BINDING_BYTES)",
        [](const Path& path, const OptionalText& app_key, const OptionalText& category, bool allow_metadata,
           ByteLimit limit) { return validate_binding_file(path, {app_key, category, allow_metadata, limit.bytes}); },
        "The ValidatedBinding of a file.", Gil::released);
    module.function("_validate_binding_tree(value, action_set)", validate_binding_tree,
                    "Checks the paths, modes, inputs and outputs of every object inside one action set.",
                    Gil::released);
    module.function("_binding_display_name(data)", binding_display_name,
                    "The first naming member that is a text and not blank, stripped; else the empty text.");
}

void publish_submission(Module& module) {
    module.function(
        "prepare_submission(binding, *, user_id, user_name, preset_id, display_name=None, binding_display_name=None, "
        "name_source=None, name_confirmed=None, submitted_at_utc=None)",
        [](const ValidatedBinding& binding, const std::string& user_id, const std::string& user_name,
           const std::string& preset_id, const OptionalText& game_name, const OptionalText& binding_name,
           const OptionalText& source, const Flag& confirmed, std::optional<std::chrono::sys_seconds> time) {
            // An omitted name, source or time arrives as an empty optional, but an omitted
            // `name_confirmed` as a null inside `Flag`. The order must match the members of the
            // options, as the adjoining strings are interchangeable to the compiler.
            return prepare_submission(
                binding, {user_id, user_name, preset_id, game_name, binding_name, source, confirmed.value, time});
        },
        "The PreparedSubmission of a ValidatedBinding. A time without a zone is taken as UTC.", Gil::released);
    module.function("_strip_private_fields(value)", strip_private_fields,
                    "A copy without the members, at any depth, that may carry the submitter's private data.",
                    Gil::released);
    module.function("_validate_submission_metadata(value)", validate_submission_metadata,
                    "Checks a submission metadata object of version 1 or 2 by itself.", Gil::released);
    // `TextForm` lets an id given as a number through as its digits, where `MaybeText` would turn
    // it into null.
    module.function(
        "_validate_submission_identity_field(value, label, *, ascii_only)",
        [](const TextForm& value, std::string_view label, bool ascii_only) {
            return validate_identity_field(value.text, label,
                                           ascii_only ? IdentityCharacters::ascii_word : IdentityCharacters::any);
        },
        "The submitter's id or name, stripped. `label` names it in a refusal.");
}

}  // namespace

// The name must equal that of the built extension file, because the macro makes
// `PyInit_preset_rules` from it and the import looks for that symbol.
NB_MODULE(preset_rules, handle) {
    Module module(handle, "States what a valid preset document is, and gives each its canonical bytes and digest.");
    // Constants and types go first, since the signatures that follow name the limits as defaults
    // and the functions exchange the records.
    publish_constants(module);
    publish_types(module);
    publish_basics(module);
    publish_preset_info(module);
    publish_bindings(module);
    publish_submission(module);
}

}  // namespace kivrel::python
