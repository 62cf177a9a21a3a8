// app.preset_installer: the local preset library, and the SteamVR installations that presets go into.
#include <fmt/format.h>

#include "presets/library/layout.h"
#include "presets/library/library.h"
#include "presets/steam/installs.h"
#include "presets/steam/processes.h"
#include "python/module.h"
#include "python/presets/library_records.h"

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
        "Those of RUNNING_STEAMVR_PROCESSES that run.");
    module.function(
        "steam_config_path(steamvr_root)",
        [](nb::handle given) {
            const auto root = from_python<Path>(given);
            const std::string spelling = as_text(given);
            return without_gil([&] { return steam_config_path(root, spelling); });
        },
        "Where Steam keeps steamvr.vrsettings; it need not exist.");
}

}  // namespace

NB_MODULE(preset_installer, handle) {
    Module module(handle, "The local preset library, and the SteamVR installations that presets go into.",
                  {"app.app_config", "app.preset_rules", "app.uevr_profiles"});
    publish_constants(module);
    publish_errors(module, handle);
    publish_records(module);
    publish_library(module);
    publish_steamvr(module);
}

}  // namespace kivrel::python
