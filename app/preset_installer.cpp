// app.preset_installer: the local preset library, and the SteamVR installations that presets go into.
#include <fmt/format.h>

#include "presets/driver/binding_merge.h"
#include "presets/driver/deployment.h"
#include "presets/driver/discovery.h"
#include "presets/driver/driver_profile.h"
#include "presets/driver/driver_source.h"
#include "presets/driver/elevated_request.h"
#include "presets/driver/elevated_run.h"
#include "presets/driver/operation_files.h"
#include "presets/driver/readiness.h"
#include "presets/driver/registration.h"
#include "presets/driver/same_path.h"
#include "presets/driver/scan.h"
#include "presets/formats/binding.h"
#include "presets/library/atomic_files.h"
#include "presets/library/binding_file.h"
#include "presets/library/candidate_import.h"
#include "presets/library/file_transaction.h"
#include "presets/library/json_file.h"
#include "presets/library/layout.h"
#include "presets/library/library.h"
#include "presets/library/manifest_paths.h"
#include "presets/library/preset_id.h"
#include "presets/library/rebuild.h"
#include "presets/steam/game_names.h"
#include "presets/steam/installs.h"
#include "presets/steam/processes.h"
#include "python/https.h"
#include "python/json.h"
#include "python/module.h"
#include "python/presets/elevated_host.h"
#include "python/presets/given_folder.h"
#include "python/presets/library_records.h"
#include "python/presets/process_check.h"
#include "python/presets/process_result.h"

namespace kivrel::python {
namespace {

void publish_constants(Module& module) {
    const auto app_root = from_python<Path>(import_module("app.app_config").attr("APP_ROOT"));
    module.constant("CONTROLLER_TYPE", controller_type);
    module.constant("PRESET_ROOT", app_root / fmt::format("{}_controller_presets", controller_type));
    module.constant("DRIVER_SOURCE", app_root / fmt::format("{}_driver", controller_type));
    module.constant("DRIVER_NAME", controller_type);
    module.constant("DRIVER_PROFILE_FILENAME", fmt::format("{}_profile.json", controller_type));
    const nb::dict names;
    for (const PackagedPreset& preset : packaged_presets) put(names, {{preset.id, preset.display_name}});
    module.constant("PACKAGED_PRESET_DISPLAY_NAMES", names);
    module.constant("PACKAGED_PRESET_ORDER", to_tuple(names.keys()));
}

/// The names that this module takes in when it is loaded, from the host and from the modules below it.
void publish_taken_names(Module& module) {
    module.constant("APP_ROOT", import_module("app.app_config").attr("APP_ROOT"));
    const nb::object formats = import_module("app.preset_rules");
    for (const char* name :
         {"PRESET_INFO_FILENAME", "ControllerPresetSchemaError", "build_preset_info", "sha256_bytes",
          "validate_binding_file", "validate_preset_info_file", "validate_preset_id", "_binding_display_name"}) {
        module.constant(name, formats.attr(name));
    }
    const nb::object uevr = import_module("app.uevr_profiles");
    for (const char* name : {"STEAMVR_PRESET_TYPE", "UEVR_PRESET_TYPE", "UevrPresetError", "UevrPresetDiscoveryIssue",
                             "UevrPresetFile", "UevrPresetPayload", "default_uevr_root", "discover_cached_uevr_presets",
                             "load_uevr_profile", "validate_uevr_payload", "validate_uevr_profile_name"}) {
        module.constant(name, uevr.attr(name));
    }
}

void publish_errors(Module& module, nb::handle handle) {
    module.error("ControllerDeploymentError", PyExc_RuntimeError,
                 "The library or an installation refuses; the text is for the user.");
    module.error("ControllerPresetScanCancelled", handle.attr("ControllerDeploymentError"),
                 "The caller's cancel check ended a scan.");
}

bool is_available(nb::handle self) { return !as_bool(self.attr("availability_error")); }

void publish_scan_result(Module& module) {
    module.plain_class(Convert<StagingFolder>::name, "A temporary folder that goes with its last holder.")
        .method(
            "cleanup(self)", [](const Self<StagingFolder>& self) { self.state()->cleanup(); },
            "Removes the folder with all that is in it.", Gil::released);
    module.record<ControllerPresetScanResult>("The candidates of one scan, and the folders that their files lie in.")
        .method(
            "__iter__(self)", [](nb::handle self) { return nb::iter(self.attr("candidates")); }, "The candidates.")
        .method(
            "__len__(self)", [](nb::handle self) { return nb::len(nb::handle(self.attr("candidates"))); },
            "How many there are.")
        .method(
            "__getitem__(self, index)",
            [](nb::handle self, nb::handle index) {
                return call_method(self.attr("candidates"), "__getitem__", index);
            },
            "The candidate at that place.")
        .method(
            "cleanup(self)",
            [](nb::handle self) {
                const nb::object folders = self.attr("_temporary_directories");
                for (const nb::handle folder : folders) call_method(folder, "cleanup");
            },
            "Removes the staging folders. The first failure ends it.");
}

void publish_records(Module& module) {
    module.record<ControllerPreset>("One preset of the local library.")
        .property(
            "deployed_filename", [](nb::handle self) { return deployed_filename(as_text(self.attr("preset_id"))); },
            "What its binding is called inside the installed driver.")
        .property("is_available", is_available, "Whether it can be used.");
    module.record<DeploymentResult>("What one deployment of a preset did.");
    module.record<DiscoveredControllerBinding>("A game's binding in the installed driver's input profile.");
    module.record<ControllerPresetImportCandidate>("A binding that is offered for import into the library.")
        .property(
            "is_conflict", [](nb::handle self) { return !self.attr("existing_preset_id").is_none(); },
            "Whether the library has a preset for this game already.")
        .property("is_available", is_available, "Whether it can be imported.");
    module.record<ControllerPresetImportResult>("The outcome of importing candidates.");
    publish_scan_result(module);
    module.record<PreservedControllerBinding>("A default binding that is kept while the driver is replaced.");
}

void publish_library(Module& module) {
    using platform::local_files;
    module.function(
        "load_controller_presets(root=PRESET_ROOT)",
        [](const Path& root) {
            return to_list(without_gil([&] { return load_controller_presets(local_files(), root); }));
        },
        "Every preset in the manifest's order, available or not. A missing manifest is rebuilt from the folders.");
    module.function(
        "preset_by_id(preset_id, root=PRESET_ROOT)",
        [](std::string_view id, const Path& root) { return preset_by_id(local_files(), id, root); },
        "The preset with exactly that id; it may be unavailable.", Gil::released);
    module.function(
        "rename_controller_preset(preset_id, display_name, root=PRESET_ROOT)",
        [](std::string_view id, std::string_view name, const Path& root) {
            rename_controller_preset(local_files(), id, name, root);
        },
        "Gives a preset the name that the user chose. A failure leaves the library as it was.", Gil::released);
}

void publish_steamvr(Module& module) {
    module.constant("RUNNING_STEAMVR_PROCESSES", steamvr_process_names);
    module.function("validate_steamvr_root(path)", validate_steamvr_root,
                    "The resolved SteamVR folder that the path names or holds, or None.", Gil::released);
    module.function(
        "find_steamvr_roots()", [] { return to_list(without_gil(find_steamvr_roots)); },
        "Every SteamVR installation that can be found, once each.");
    module.function(
        "running_steamvr_processes()", [] { return to_list(without_gil([] { return running_steamvr_processes(); })); },
        "Those of RUNNING_STEAMVR_PROCESSES that run. ControllerDeploymentError when tasklist's answer was longer "
        "than a run keeps.");
    module.function(
        "steam_config_path(steamvr_root)",
        [](nb::handle given) {
            const auto root = from_python<Path>(given);
            const std::string spelling = as_text(given);
            return without_gil([&] { return steam_config_path(root, spelling); });
        },
        "Where Steam keeps steamvr.vrsettings; it need not exist.");
}

void publish_library_helpers(Module& module) {
    module.function(
        "_uevr_payload_from_manifest_entry(entry, *, preset_directory)",
        [](const Json& entry, const Path& preset_directory) {
            return uevr_payload_from_manifest_entry(entry, preset_directory);
        },
        "The UEVR payload that a manifest entry lists, its files in the entry's order and unread.");
    module.function(
        "_rebuild_controller_preset_manifest(root)",
        [](const Path& root) { return rebuild_controller_preset_manifest(platform::local_files(), root); },
        "Writes and returns a manifest of the library's valid preset folders, the packaged ones first.", Gil::released);
    module.function("_validate_binding_file(path, app_key, category)", validate_library_binding_file,
                    "The binding document of a library preset, which must be exactly for this game and category.",
                    Gil::released);
    module.function("_validate_binding_file_for_discovery(path, app_key)", validate_binding_file_for_discovery,
                    "The binding document that the installed driver's profile names for this game, of either "
                    "category.",
                    Gil::released);
    module.function(
        "_unique_preset_id(app_key, used)",
        [](std::string_view app_key, nb::handle used) {
            const std::vector<std::string> taken = each(used, as_text);
            return unique_preset_id(app_key, {taken.begin(), taken.end()});
        },
        "A preset id made from the app key that is not in used; used is left as it is.");
}

void publish_game_names(Module& module) {
    module.function(
        "_load_local_steam_app_names(steamvr_root)",
        [](const Path& steamvr_root) {
            const LocalSteamNames names = without_gil([&] { return load_local_steam_app_names(steamvr_root); });
            nb::dict mapping;
            for (const auto& [app_key, name] : names) put(mapping, {{app_key, name}});
            return mapping;
        },
        "Each game's name by app key, from the app manifests of the Steam libraries beside this SteamVR.");
    module.function(
        "_query_steam_store_name(app_key)",
        [](std::string_view app_key) { return query_steam_store_name(app_key, https_get); },
        "The Steam store's name of the game, or an empty text after any failure.", Gil::released);
    module.function(
        "_resolve_game_display_name(app_key, binding_display_name, local_names, *, query_steam_names)",
        [](std::string_view app_key, std::string_view binding_name, nb::handle local_names, bool query_steam_names) {
            LocalSteamNames names;
            const nb::object items = call_method(local_names, "items");
            for (const nb::handle item : items) names.insert_or_assign(as_text(item[0]), as_text(item[1]));
            const GameName resolved = without_gil([&] {
                return resolve_game_display_name(app_key, binding_name, names,
                                                 query_steam_names ? HttpsGet(https_get) : HttpsGet());
            });
            return std::tuple{resolved.name, name_of(resolved.source), resolved.confirmed()};
        },
        "(name, source, confirmed): the local Steam name, else the store's if it may be asked, else the binding's.");
    module.function(
        "_unique_paths(paths)",
        [](nb::handle paths) {
            if (!PyList_Check(paths.ptr())) refuse_type(paths, "a list of paths");
            const auto given = from_python<std::vector<Path>>(paths);
            return to_list(without_gil([&] { return unique_paths(given); }));
        },
        "A new list of the paths resolved, each place once, without those that cannot be resolved.");
}

void publish_file_routines(Module& module) {
    using platform::local_files;
    module.function(
        "_read_json_object(path, description)",
        [](const Path& path, std::string_view description) { return read_json_object(path, description); },
        "The JSON object in the file. A missing file and missing rights pass as they are.", Gil::released);
    module.function("_timestamp()", timestamp, "The local time, as the names of backups carry it.");
    module.function(
        "_backup_file(path)", [](const Path& path) { return backup_file(local_files(), path); },
        "Copies the file beside itself under a name with the time, and returns the copy's path.", Gil::released);
    module.function(
        "_remember_original(originals, path)",
        [](nb::handle originals, const Path& path) {
            const nb::object key = to_python(path);
            const int known = PySequence_Contains(originals.ptr(), key.ptr());
            if (known < 0) throw nb::python_error();
            if (known == 1) return;
            const std::optional<std::string> bytes = without_gil([&] { return bytes_if_present(local_files(), path); });
            const nb::object value = bytes ? to_python(Bytes{*bytes}) : nb::none();
            if (PyObject_SetItem(originals.ptr(), key.ptr(), value.ptr()) != 0) throw nb::python_error();
        },
        "Notes in originals the file's bytes, or None for no file, unless the path is there already.");
    module.function(
        "_restore_originals(originals)",
        [](nb::handle originals) {
            const nb::object items = call_method(originals, "items");
            for (const nb::handle item : items) {
                const auto path = from_python<Path>(item[0]);
                std::optional<std::string> bytes;
                if (!item[1].is_none()) bytes = from_python<Bytes>(item[1]).octets;
                without_gil([&] { platform::succeeds([&] { restore_file(local_files(), path, bytes); }); });
            }
        },
        "Puts back every remembered file as far as it can, and leaves those that hold their bytes still.");
    module.function(
        "_atomic_json_write(path, data)",
        [](const Path& path, const JsonObject& data) { atomic_json_write(local_files(), path, Json(data)); },
        "Replaces the file in one step with the mapping, indented by three.", Gil::released);
    module.function(
        "_atomic_copy(source, destination)",
        [](const Path& source, const Path& destination) { atomic_copy(local_files(), source, destination); },
        "Replaces the destination in one step with a copy of the source.", Gil::released);
    module.function(
        "_clear_windows_readonly(path)", [](const Path& path) { local_files().clear_readonly(path); },
        "Clears Windows' read-only attribute of the path; elsewhere does nothing.", Gil::released);
}

// Import: the bindings that are installed already, and bringing candidates into the library.

/// None, or a callable of the host's. It outlives the call, as an argument does.
using Callback = std::optional<nb::handle>;

ScanOptions scan_options(bool query_steam_names, Callback cancel_check) {
    ScanOptions options;
    if (query_steam_names) options.store = https_get;
    if (cancel_check) {
        options.cancel_check = [check = *cancel_check] {
            const WithGil gil;
            return as_bool(call(check));
        };
    }
    return options;
}

CandidateSelection selection_of(nb::handle candidates, nb::handle selected_app_keys, nb::handle overrides) {
    if (!PyList_Check(candidates.ptr())) refuse_type(candidates, "a list of candidates");
    CandidateSelection selection{.candidates = from_python<std::vector<ControllerPresetImportCandidate>>(candidates),
                                 .selected_app_keys = each(selected_app_keys, as_text)};
    if (overrides.is_none()) return selection;
    if (!PyMapping_Check(overrides.ptr())) refuse_type(overrides, "a map of names or None");
    const nb::object items = call_method(overrides, "items");
    for (const nb::handle item : items) {
        selection.display_name_overrides.insert_or_assign(as_text(item[0]), as_text(item[1]));
    }
    return selection;
}

ControllerPresetImportResult apply(nb::handle candidates, nb::handle selected_app_keys, nb::handle overrides,
                                   const Path& destination_root, ImportRules rules) {
    const CandidateSelection selection = selection_of(candidates, selected_app_keys, overrides);
    return without_gil([&] {
        return apply_controller_preset_candidates(platform::local_files(), selection, destination_root, rules);
    });
}

void publish_discovery(Module& module) {
    module.function(
        "discover_installed_controller_bindings(steamvr_root, *, query_steam_names=True, cancel_check=None)",
        [](nb::handle given, bool query_steam_names, Callback cancel_check) {
            const GivenFolder root(given);
            const ScanOptions options = scan_options(query_steam_names, cancel_check);
            return to_list(
                without_gil([&] { return discover_installed_controller_bindings(root.path, root.spelling, options); }));
        },
        "The games that the installed driver's input profile binds, in its order, each named.");
    module.function(
        "scan_installed_controller_preset_candidates(steamvr_root, destination_root=PRESET_ROOT, *, "
        "query_steam_names=True, cancel_check=None)",
        [](nb::handle given, const Path& destination_root, bool query_steam_names, Callback cancel_check) {
            const GivenFolder root(given);
            const ScanOptions options = scan_options(query_steam_names, cancel_check);
            return without_gil([&] {
                return scan_installed_controller_preset_candidates(root.path, root.spelling, destination_root, options);
            });
        },
        "Installed bindings and cached UEVR profiles as import candidates. Call cleanup() on the result when done.");
}

void publish_import(Module& module) {
    module.function(
        "_apply_controller_preset_candidates(candidates, selected_app_keys, display_name_overrides, destination_root, "
        "*, allow_overwrite, preserve_source_ids)",
        [](nb::handle candidates, nb::handle selected, nb::handle overrides, const Path& destination_root,
           bool allow_overwrite, bool preserve_source_ids) {
            return apply(candidates, selected, overrides, destination_root,
                         {.allow_overwrite = allow_overwrite, .preserve_source_ids = preserve_source_ids});
        },
        "Imports the selected candidates, all or none.");
    const auto publish_apply = [&](std::string_view name, ImportRules rules, const char* doc) {
        module.function(
            fmt::format("{}(candidates, selected_app_keys, display_name_overrides=None, destination_root=PRESET_ROOT)",
                        name),
            [rules](nb::handle candidates, nb::handle selected, nb::handle overrides, const Path& destination_root) {
                return apply(candidates, selected, overrides, destination_root, rules);
            },
            doc);
    };
    publish_apply("apply_installed_controller_preset_candidates",
                  {.allow_overwrite = true, .preserve_source_ids = false},
                  "Apply the selected scan candidates as one rollback-capable transaction.");
    publish_apply("apply_new_online_controller_preset_candidates",
                  {.allow_overwrite = false, .preserve_source_ids = true},
                  "Import selected cloud-only presets without overwriting local entries.");
    module.function(
        "sync_installed_controller_presets(steamvr_root, destination_root=PRESET_ROOT, *, query_steam_names=True)",
        [](nb::handle given, const Path& destination_root, bool query_steam_names) {
            const GivenFolder root(given);
            const ScanOptions options = scan_options(query_steam_names, std::nullopt);
            return to_list(without_gil([&] {
                return sync_installed_controller_presets(platform::local_files(), root.path, root.spelling,
                                                         destination_root, options);
            }));
        },
        "Copy installed bindings into the distributable preset tree, replacing matches.");
}

// The elevated copy: the request folder that it is handed, and the conversion that the host reaches through here.

void publish_elevation(Module& module) {
    module.function(
        "run_deployment_request(request_path)",
        [](nb::handle request_path) {
            // Even a path that is no path ends as an exit code.
            Path path;
            ElevatedOperations operations;
            try {
                path = from_python<Path>(request_path);
                operations = elevated_operations();
            } catch (const std::exception&) {
                return 1;
            }
            return without_gil([&] { return run_deployment_request(path, operations); });
        },
        "Runs the request in the elevated copy and writes its result. Returns the exit code: 0, 1 or 2.");
    module.function(
        "create_deployment_request(preset, steamvr_root, *, operation=\"preset\")",
        [](nb::handle preset, const Path& steamvr_root, std::string_view operation) {
            const RequestedPreset chosen = requested_preset(preset);
            const auto library_root = from_python<Path>(import_module(installer_module).attr("PRESET_ROOT"));
            const RequestPaths paths = without_gil([&] {
                return create_deployment_request(platform::local_files(), chosen, steamvr_root, operation,
                                                 library_root);
            });
            return std::tuple{paths.request, paths.result};
        },
        "(request path, result path) of a new request folder for the elevated copy; the caller removes it.");
    module.function(
        "launch_elevated_request(request_path)",
        [](const Path& request_path) {
            const RunningHost host = running_host();
            without_gil([&] { launch_elevated_request(host, request_path); });
        },
        "Starts this application with administrator rights for the request, and does not wait for it.");
    module.function(
        "scan_legacy_migrator(steamvr_root, **keywords)",
        [](nb::handle root, nb::handle keywords) {
            return forward_to_migrator("scan_legacy_migrator", root, keywords);
        },
        "What legacy_migrator.scan_legacy_migrator answers.");
    module.function(
        "convert_legacy_controller(steamvr_root, **keywords)",
        [](nb::handle root, nb::handle keywords) {
            return forward_to_migrator("convert_legacy_controller", root, keywords);
        },
        "What legacy_migrator.convert_legacy_controller answers.");
}

// The installed driver: its registration, readiness and deployment.

void publish_registration(Module& module) {
    module.function(
        "_query_vrpathreg_driver(steamvr_root, driver_name)",
        [](const Path& root, const std::string& name) {
            const Vrpathreg tool(root);
            platform::ProcessResult result = without_gil([&] { return query_driver_registration(tool, name); });
            return CompletedProcess{{path_text(tool.program()), "finddriver", name}, std::move(result)};
        },
        "Asks vrpathreg where the driver of that name is registered, and hands back its run whatever it answered.");
    module.function(
        "_raise_vrpathreg_query_error(driver_name, completed)",
        [](std::string_view name, const CompletedProcess& completed) {
            refuse_registration_query(name, completed.result);
        },
        "Raises PermissionError when a failed query's output shows missing rights, else ControllerDeploymentError.");
    module.function("_parse_vrpathreg_driver_path(output)", registered_driver_folder,
                    "The driver folder that the last line with a drive-letter path names.");
    module.function("_same_path(left, right)", same_location,
                    "Whether both name one file or folder; where either cannot be examined, whether their resolved "
                    "texts agree by the system's rules.",
                    Gil::released);
    module.function(
        "_run_vrpathreg(steamvr_root, operation, driver_root)",
        [](const Path& root, const std::string& operation, const Path& driver) {
            change_driver_registration(Vrpathreg(root), operation, driver);
        },
        "Runs a vrpathreg change for one driver folder, and raises unless it ends with 0.", Gil::released);
}

void publish_driver_profile(Module& module) {
    module.function(
        "_read_driver_bindings(driver_root, description)",
        [](const Path& driver_root, const std::string& description) {
            return to_list(without_gil([&] { return read_driver_bindings(driver_root, description); }));
        },
        "Every default binding of the driver's input profile, validated with its file, in the profile's order.");
    module.function("_binding_url_key(binding_url)", binding_url_key,
                    "The comparison key of a binding reference, by Windows' rules on every system.");
    module.function("_migrated_binding_filename(app_key)", migrated_binding_filename,
                    "The stable file name of a binding that the merge had to rename.");
    module.function(
        "merge_preserved_driver_bindings(destination_driver, source_drivers)",
        [](const Path& destination, const std::vector<Path>& sources) {
            return merge_preserved_driver_bindings(platform::local_files(), destination, sources);
        },
        "Writes the sources' bindings, and the destination's own that no source has, into the destination driver "
        "and rebuilds its default bindings. Returns how many games the sources gave. Undoes nothing.",
        Gil::released);
}

/// A deployment through the files of the road that runs it.
DeploymentResult deployed(nb::handle given, const ControllerPreset& preset, const std::optional<Path>& uevr_root,
                          nb::handle process_state, bool confined) {
    const GivenFolder root(given);
    const DeploymentOptions options{.uevr_root = uevr_root, .process_state = host_process_check(process_state)};
    return without_gil([&] {
        return with_operation_files(confined, root.path, uevr_root, [&](platform::FileSystem& files) {
            return deploy_preset(files, root.path, root.spelling, preset, options);
        });
    });
}

void publish_deployment(Module& module) {
    module.function(
        "_validate_driver_source(driver_root, driver_name=DRIVER_NAME)",
        [](const Path& driver_root, const std::string& name) { validate_driver_source(driver_root, name); },
        "Raises ControllerDeploymentError unless the folder holds the manifest, library and input profile of a "
        "driver of that name.",
        Gil::released);
    module.function(
        "_profile_has_binding(profile_path, preset, filename)",
        [](const Path& profile_path, nb::handle preset, const std::string& filename) {
            const std::string app_key = as_text(preset.attr("app_key"));
            return without_gil([&] { return profile_has_binding(profile_path, app_key, filename); });
        },
        "Whether the profile holds an entry of exactly the preset's app key and that binding file.");
    module.function(
        "_ensure_binding_driver_ready(steamvr_root)",
        [](const Path& root) { return ensure_binding_driver_ready(root); },
        "The canonical driver folder, once the installed driver is current, complete and registered there.",
        Gil::released);
    module.constant("uevr_game_process_state", import_module("app.uevr_profiles").attr("uevr_game_process_state"));
    module.function(
        "deploy_preset(steamvr_root, preset, *, uevr_root=None, process_state=uevr_game_process_state)",
        [](nb::handle given, const ControllerPreset& preset, const std::optional<Path>& uevr_root,
           nb::handle process_state) { return deployed(given, preset, uevr_root, process_state, false); },
        "Puts the preset into the installed driver, and its UEVR files into UEVR's profile folder unless the game "
        "runs. A failure puts every touched file back; backups stay.");
    module.function(
        "_deploy_preset(steamvr_root, preset, *, uevr_root=None, process_state=uevr_game_process_state, confined)",
        deployed,
        "deploy_preset; with confined, as the elevated copy runs it, no write follows a link below the roots of the "
        "trees that it works on.");
}

}  // namespace

NB_MODULE(preset_installer, handle) {
    Module module(handle, "The local preset library, and the SteamVR installations that presets go into.",
                  {"app.app_config", "app.preset_rules", "app.uevr_profiles"});
    publish_constants(module);
    publish_taken_names(module);
    publish_errors(module, handle);
    publish_records(module);
    publish_library(module);
    publish_steamvr(module);
    publish_library_helpers(module);
    publish_game_names(module);
    publish_file_routines(module);
    publish_discovery(module);
    publish_import(module);
    publish_elevation(module);
    publish_registration(module);
    publish_driver_profile(module);
    publish_deployment(module);
}

}  // namespace kivrel::python
