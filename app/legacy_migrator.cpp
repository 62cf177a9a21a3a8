// app.legacy_migrator: converting an installation of the previous controller driver generation into the current
// driver.
#include "presets/driver/conversion/candidates.h"
#include "presets/driver/conversion/conversion.h"
#include "presets/driver/conversion/json_bytes.h"
#include "presets/driver/conversion/settings.h"
#include "presets/driver/driver_swap.h"
#include "presets/driver/legacy_state.h"
#include "presets/driver/operation_files.h"
#include "presets/formats/legacy_controllers.h"
#include "presets/library/atomic_files.h"
#include "presets/steam/accounts.h"
#include "presets/steam/steam_files.h"
#include "python/module.h"
#include "python/presets/conversion_records.h"
#include "python/presets/given_folder.h"
#include "python/presets/process_check.h"
#include "python/presets/selection_keys.h"
#include "python/presets/vrpathreg_calls.h"

namespace kivrel::python {
namespace {

constexpr auto selection_key_pattern =
    "^(?:mycontroller|simplecontroller)_.+_(?:CurrentURL|AutosaveURL|PreviousURL)(?:_.+)?$";

/// What the conversion takes from the modules that it builds on, under their own names.
void take_from_other_modules(Module& module) {
    const nb::object installer = import_module("app.preset_installer");
    for (const char* name : {"DRIVER_NAME", "DRIVER_PROFILE_FILENAME", "DRIVER_SOURCE", "PRESET_ROOT",
                             "ControllerDeploymentError", "_read_json_object", "_validate_driver_source",
                             "running_steamvr_processes", "steam_config_path", "validate_steamvr_root"}) {
        module.constant(name, installer.attr(name));
    }
    const nb::object rules = import_module("app.preset_rules");
    for (const char* name : {"CONTROLLER_TYPE", "canonical_json_bytes", "validate_binding_mapping"}) {
        module.constant(name, rules.attr(name));
    }
    const nb::object uevr = import_module("app.uevr_profiles");
    for (const char* name : {"default_uevr_root", "uevr_game_process_state"}) module.constant(name, uevr.attr(name));
}

void publish_constants(Module& module) {
    const nb::object builtins = import_module("builtins");
    module.constant("LEGACY_CONTROLLER_TYPES", to_frozenset(legacy_controller_types));
    module.constant("LEGACY_DRIVER_NAME", legacy_driver_name);
    module.constant("LEGACY_PROFILE_FILENAMES", to_tuple(legacy_profile_filenames));
    module.constant("STEAM_ID64_ACCOUNT_BASE", steam_id64_account_base);
    const nb::object re = import_module("re");
    module.constant("LEGACY_SELECTION_KEY_RE", call(re.attr("compile"), selection_key_pattern, re.attr("IGNORECASE")));
    const nb::object typing = import_module("typing");
    const nb::object answer = typing.attr("Tuple")[nb::make_tuple(builtins.attr("bool"), builtins.attr("str"))];
    module.constant("RUNNING_UEVR_PROCESS_CHECK",
                    typing.attr("Callable")[nb::make_tuple(nb::make_tuple(builtins.attr("str")), answer)]);
}

void publish_records(Module& module) {
    module.record<LegacyControllerConversionScan>("What a legacy conversion would do, as a scan found it.");
    module.record<LegacyControllerConversionResult>("What a legacy conversion did.");
    module.record<BindingCandidate>("A binding that must survive the conversion; the lower priority wins.")
        .property(
            "digest", [](nb::handle self) -> std::string { return from_python<BindingCandidate>(self).digest(); },
            "SHA-256 of the canonical bytes of its data, whatever the order of their members.");
    module.record<FileRewrite>("A file that the conversion replaces whole, and the bytes it will hold.");
    module.record<ConversionPlan>("Everything that a conversion will do, worked out before it writes anything.")
        .property(
            "preserved_default_binding_count",
            [](nb::handle self) { return from_python<ConversionPlan>(self).preserved_default_binding_count(); },
            "How many chosen bindings come from Steam's accounts or the installed drivers.")
        .property(
            "requires_conversion",
            [](nb::handle self) { return from_python<ConversionPlan>(self).requires_conversion(); },
            "Whether anything of the previous generation is left; chosen bindings alone never count.");
    module
        .record(Convert<RegistrationSnapshot>::name, {"kivrels", "legacy"},
                "The folders registered under the product's driver name and under the legacy one.")
        .method(
            "paths_for(self, driver_name)",
            [](nb::handle self, std::string_view name) -> nb::object {
                return self.attr(name == controller_type ? "kivrels" : "legacy");
            },
            "The product's folders for its own driver name, the legacy ones for any other.");
}

ConversionSources sources_of(const Path& source_driver, std::optional<Path> uevr_root, nb::handle process_state) {
    return {.source_driver = source_driver,
            .preset_root = from_python<Path>(import_module(migrator_module).attr("PRESET_ROOT")),
            .uevr_root = std::move(uevr_root),
            .process_state = host_process_check(process_state)};
}

/// The SteamVR folder and its spelling, for the refusal of one that is none.
SteamVrArgument argument_of(const GivenFolder& steamvr) { return {steamvr.path, steamvr.spelling}; }

/// A conversion through the files of the road that runs it.
LegacyControllerConversionResult converted(nb::handle given, const Path& source_driver, std::optional<Path> uevr_root,
                                           nb::handle process_state, bool register_driver, bool confined) {
    const ConversionSources sources = sources_of(source_driver, std::move(uevr_root), process_state);
    const GivenFolder steamvr(given);
    return without_gil([&] {
        return with_operation_files(confined, steamvr.path, sources.uevr_root, [&](platform::FileSystem& files) {
            return convert_legacy_controller(files, argument_of(steamvr), sources, register_driver);
        });
    });
}

void publish_operations(Module& module) {
    module.function(
        "scan_legacy_migrator(steamvr_root, *, source_driver=DRIVER_SOURCE, uevr_root=None, "
        "process_state=uevr_game_process_state, include_registrations=True)",
        [](nb::handle given, const Path& source_driver, std::optional<Path> uevr_root, nb::handle process_state,
           bool include_registrations) {
            const ConversionSources sources = sources_of(source_driver, std::move(uevr_root), process_state);
            const GivenFolder steamvr(given);
            return without_gil(
                [&] { return scan_legacy_migrator(argument_of(steamvr), sources, include_registrations); });
        },
        "What a conversion would do, and whether one is needed. Writes nothing; with include_registrations "
        "vrpathreg is asked too.");
    module.function(
        "convert_legacy_controller(steamvr_root, *, source_driver=DRIVER_SOURCE, uevr_root=None, "
        "process_state=uevr_game_process_state, register_driver=True)",
        [](nb::handle given, const Path& source_driver, std::optional<Path> uevr_root, nb::handle process_state,
           bool register_driver) {
            return converted(given, source_driver, std::move(uevr_root), process_state, register_driver, false);
        },
        "Converts the legacy driver, its bindings and settings into the current driver in one transaction. A "
        "failure is rolled back; if that is incomplete, the error names the folder that keeps the originals.");
    module.function(
        "_convert_legacy_controller(steamvr_root, *, source_driver=DRIVER_SOURCE, uevr_root=None, "
        "process_state=uevr_game_process_state, register_driver=True, confined)",
        converted,
        "convert_legacy_controller; with confined, as the elevated copy runs it, no write follows a link below the "
        "roots of the trees that it works on.");
    module.function(
        "legacy_driver_state_present(steamvr_root)",
        [](nb::handle given) {
            const GivenFolder steamvr(given);
            return without_gil([&] { return legacy_driver_state_present(steamvr.path, steamvr.spelling); });
        },
        "Whether the installation still holds legacy driver files or a legacy registration. Writes nothing.");
    module.function(
        "is_legacy_controller_type(value)", [](std::string_view value) { return is_legacy_controller_type(value); },
        "Whether the trimmed text is a controller type of the previous driver generation.");
}

void publish_vrpathreg(Module& module) {
    publish_vrpathreg_calls(module);
    module.function(
        "_capture_registrations(steamvr_root)",
        [](const Path& root) { return capture_registrations(Vrpathreg(root), conversion_registrations()); },
        "The folders registered under both driver names; a name registered twice is refused.", Gil::released);
    module.function(
        "_unregister_snapshot(steamvr_root, snapshot)",
        [](const Path& root, const RegistrationSnapshot& snapshot) { unregister_snapshot(Vrpathreg(root), snapshot); },
        "Removes each folder of the snapshot by folder; the first failure ends it.", Gil::released);
    module.function(
        "_verify_registration(steamvr_root, expected)",
        [](const Path& root, const Path& expected) {
            verify_registration(Vrpathreg(root), conversion_registrations(), expected);
        },
        "Raises unless the driver is registered once, at that folder, and the legacy name not at all.", Gil::released);
}

void publish_file_routines(Module& module) {
    module.function(
        "_atomic_write_bytes(path, content)",
        [](const Path& path, const Bytes& content) { atomic_write(platform::local_files(), path, content); },
        "Replaces the file whole through a hidden sibling, making its folders first.", Gil::released);
    module.function(
        "_json_bytes(data)", [](const JsonObject& data) { return Bytes{json_bytes(data)}; },
        "The readable form of the conversion's files: indented by two, members in order, one line feed at the end.");
    module.function(
        "_remove_tree(path, allowed_parent)",
        [](const Path& path, const Path& parent) {
            remove_tree_inside(platform::local_files(), path, parent, "拒绝删除转换边界外目录: ");
        },
        "Removes the folder when it lies strictly inside the allowed one, links resolved; else raises.", Gil::released);
}

void publish_candidates(Module& module) {
    module.function(
        "_ordered_steam_binding_files(steam_root)",
        [](const Path& steam_root) {
            return to_list(without_gil([&] { return ordered_steam_binding_files(steam_root); }));
        },
        "The accounts' binding files, resolved, the most actively and recently used first.");
    module.function(
        "_login_user_order(path)",
        [](const Path& path) {
            const LoginUsers logins = without_gil([&] { return login_user_order(read_steam_text(path)); });
            const nb::object as_int_type = import_module("builtins").attr("int");
            const nb::dict timestamps;
            for (const auto& [account, stamp] : logins.timestamps)
                timestamps[account.c_str()] = call(as_int_type, stamp.digits);
            return std::tuple{to_frozenset(logins.active), timestamps};
        },
        "(active account ids, time stamp by account id) from loginusers.vdf; an unreadable file gives neither.");
    module.function(
        "_account_binding_candidate(path, priority)",
        [](const Path& path, std::int64_t priority) {
            auto [candidate, rewrite] = account_binding_candidate(path, priority);
            return std::tuple{std::move(candidate), std::move(rewrite)};
        },
        "(candidate, rewrite) of an account's binding file; a file of another controller gives neither.",
        Gil::released);
    module.function(
        "_driver_binding_candidates(driver_root, *, source_name, priority, packaged=False)",
        [](const Path& driver_root, const std::string& source_name, std::int64_t priority, bool packaged) {
            DriverCandidates found = driver_binding_candidates(
                driver_root, {.name = source_name, .priority = priority, .packaged = packaged});
            return std::tuple{std::move(found.candidates), found.legacy};
        },
        "(candidates, legacy) of a driver's default bindings; a missing folder gives none.", Gil::released);
    module.function(
        "_packaged_preset_candidates(preset_root, *, priority)",
        [](const Path& preset_root, std::int64_t priority) {
            return to_list(without_gil([&] { return packaged_preset_candidates(preset_root, priority); }));
        },
        "The packaged presets' bindings, by folder name.");
    module.function(
        "_convert_binding_mapping(data, path)",
        [](const Json& data, const Path& path) { return convert_binding_mapping(data, path); },
        "A copy of the binding that names the current controller type.");
    module.function(
        "_select_binding_candidates(candidates)",
        [](nb::handle candidates) {
            if (!PyList_Check(candidates.ptr())) refuse_type(candidates, "list");
            auto given = from_python<std::vector<BindingCandidate>>(candidates);
            return to_list(without_gil([&] { return select_binding_candidates(std::move(given)); }));
        },
        "One candidate for each app key, by priority; two different ones of equal priority are refused.");
}

void publish_rewrites(Module& module) {
    module.function(
        "_scan_uevr_rewrites(root, *, process_state)",
        [](const Path& root, nb::handle process_state) {
            const UevrProcessCheck check = host_process_check(process_state);
            UevrRewrites found = without_gil([&] { return scan_uevr_rewrites(root, check); });
            return std::tuple{to_list(found.rewrites), to_list(found.profiles)};
        },
        "(rewrites, profile names) of the UEVR profiles that bind a legacy controller type.");
    module.function(
        "_safe_uevr_binding_name(value, profile_dir)",
        [](const Json& value, const Path& profile_dir) { return safe_uevr_binding_name(&value, profile_dir); },
        "The plain .json file name that a manifest entry's binding_url must be.");
    module.function(
        "_ensure_unique_rewrite_paths(rewrites, reserved=())",
        [](const std::vector<FileRewrite>& rewrites, const std::vector<Path>& reserved) {
            ensure_unique_rewrite_paths(rewrites, reserved);
        },
        "Refuses a second rewrite of one file, or a rewrite of a reserved one.", Gil::released);
    module.function(
        "_converted_settings(path)",
        [](const Path& path) {
            ConvertedSettings converted = without_gil([&] { return converted_settings(path); });
            return std::tuple{std::move(converted.settings), converted.removed_selection_key_count,
                              converted.had_legacy_state};
        },
        "(settings, removed selection keys, legacy state as found) of steamvr.vrsettings, which need not exist.");
    module.function(
        "_settings_contain_legacy_state(value)",
        [](const JsonObject& value) { return settings_contain_legacy_state(value); },
        "Whether the settings hold legacy sections, legacy keys in the driver's sections, or selection keys.");
    module.function("_remove_legacy_selection_keys(value)", remove_legacy_selection_keys_in,
                    "Removes every legacy selection key at any depth, in place, and counts them.");
}

void publish_transaction(Module& module) {
    module.function(
        "_build_conversion_plan(steamvr_root, *, source_driver, uevr_root, process_state)",
        [](nb::handle given, const Path& source_driver, std::optional<Path> uevr_root, nb::handle process_state) {
            const ConversionSources sources = sources_of(source_driver, std::move(uevr_root), process_state);
            const GivenFolder steamvr(given);
            return without_gil([&] {
                const SteamVrArgument argument = argument_of(steamvr);
                return build_conversion_plan(argument, sources, installed_drivers_of(validated_steamvr_root(argument)));
            });
        },
        "Reads the installation and refuses, before anything is written, what the conversion could not carry out.");
    module.function(
        "_write_staged_driver_bindings(driver_root, bindings)",
        [](const Path& driver_root, const std::vector<BindingCandidate>& bindings) {
            write_staged_driver_bindings(platform::local_files(), driver_root, bindings);
        },
        "Writes the chosen bindings into the staged driver, and its input profile to name them alone.", Gil::released);
    module.function("_validate_staged_driver(driver_root)", validate_staged_driver,
                    "Raises unless the staged driver is complete and every default binding valid.", Gil::released);
    module.function(
        "_validate_rewrites_in_staging(transaction_root, rewrites)",
        [](const Path& transaction_root, const std::vector<FileRewrite>& rewrites) {
            validate_rewrites_in_staging(platform::local_files(), transaction_root, rewrites);
        },
        "Writes each planned rewrite to a trial file, which must read back as a JSON object.", Gil::released);
}

/// The previous contents by path, in the map's order; None where there was no file.
std::vector<SavedFile> saved_files(nb::handle original_files) {
    if (!PyDict_Check(original_files.ptr())) refuse_type(original_files, "dict");
    std::vector<SavedFile> saved;
    const nb::object items = call_method(original_files, "items");
    for (const nb::handle item : items) {
        const auto bytes = from_python<std::optional<Bytes>>(item[1]);
        saved.push_back(
            {.path = from_python<Path>(item[0]), .bytes = bytes ? std::optional(bytes->octets) : std::nullopt});
    }
    return saved;
}

void publish_rollback(Module& module) {
    module.function(
        "_rollback(steamvr_root, registrations, original_files, canonical_root, legacy_root, canonical_backup, "
        "legacy_backup, *, canonical_moved, legacy_moved, new_installed, register_driver)",
        [](const Path& steamvr_root, const RegistrationSnapshot& registrations, nb::handle original_files,
           const Path& canonical_root, const Path& legacy_root, const Path& canonical_backup, const Path& legacy_backup,
           bool canonical_moved, bool legacy_moved, bool new_installed, bool register_driver) {
            const ConversionProgress progress{.registrations = registrations,
                                              .original_files = saved_files(original_files),
                                              .canonical_root = canonical_root,
                                              .legacy_root = legacy_root,
                                              .canonical_backup = canonical_backup,
                                              .legacy_backup = legacy_backup,
                                              .canonical_moved = canonical_moved,
                                              .legacy_moved = legacy_moved,
                                              .new_installed = new_installed,
                                              .register_driver = register_driver};
            return to_list(without_gil(
                [&] { return roll_back_conversion(platform::local_files(), Vrpathreg(steamvr_root), progress); }));
        },
        "Puts the registrations, the driver folders and the files back; returns the texts of what could not be.");
}

}  // namespace

NB_MODULE(legacy_migrator, handle) {
    Module module(handle, "Converts an installation of the previous controller driver generation.",
                  {"app.preset_installer", "app.preset_rules", "app.uevr_profiles"});
    take_from_other_modules(module);
    publish_constants(module);
    publish_records(module);
    publish_operations(module);
    publish_vrpathreg(module);
    publish_file_routines(module);
    publish_candidates(module);
    publish_rewrites(module);
    publish_transaction(module);
    publish_rollback(module);
}

}  // namespace kivrel::python
