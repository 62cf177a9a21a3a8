// app.legacy_migrator: converting an installation of the previous controller driver generation into the current
// driver.
#include "presets/driver/conversion/conversion.h"
#include "presets/driver/legacy_state.h"
#include "presets/formats/legacy_controllers.h"
#include "presets/steam/accounts.h"
#include "python/module.h"
#include "python/presets/conversion_records.h"
#include "python/presets/process_check.h"

namespace kivrel::python {
namespace {

constexpr auto selection_key_pattern =
    "^(?:mycontroller|simplecontroller)_.+_(?:CurrentURL|AutosaveURL|PreviousURL)(?:_.+)?$";

void publish_constants(Module& module) {
    const nb::object installer = import_module("app.preset_installer");
    for (const char* name :
         {"DRIVER_NAME", "DRIVER_PROFILE_FILENAME", "DRIVER_SOURCE", "PRESET_ROOT", "ControllerDeploymentError"}) {
        module.constant(name, installer.attr(name));
    }
    module.constant("CONTROLLER_TYPE", controller_type);
    module.constant("uevr_game_process_state", import_module("app.uevr_profiles").attr("uevr_game_process_state"));
    module.constant("LEGACY_CONTROLLER_TYPES",
                    call(import_module("builtins").attr("frozenset"), to_tuple(legacy_controller_types)));
    module.constant("LEGACY_DRIVER_NAME", legacy_driver_name);
    module.constant("LEGACY_PROFILE_FILENAMES", to_tuple(legacy_profile_filenames));
    module.constant("STEAM_ID64_ACCOUNT_BASE", steam_id64_account_base);
    const nb::object re = import_module("re");
    module.constant("LEGACY_SELECTION_KEY_RE", call(re.attr("compile"), selection_key_pattern, re.attr("IGNORECASE")));
    const nb::object typing = import_module("typing");
    module.constant(
        "RUNNING_UEVR_PROCESS_CHECK",
        typing.attr(
            "Callable")[nb::make_tuple(nb::make_tuple(import_module("builtins").attr("str")),
                                       typing.attr("Tuple")[nb::make_tuple(import_module("builtins").attr("bool"),
                                                                           import_module("builtins").attr("str"))])]);
}

ConversionSources sources_of(const Path& source_driver, std::optional<Path> uevr_root, nb::handle process_state) {
    return {.source_driver = source_driver,
            .preset_root = from_python<Path>(import_module(migrator_module).attr("PRESET_ROOT")),
            .uevr_root = std::move(uevr_root),
            .process_state = host_process_check(process_state)};
}

nb::object scan(nb::handle steamvr_root, const Path& source_driver, std::optional<Path> uevr_root,
                nb::handle process_state, bool include_registrations) {
    const ConversionSources sources = sources_of(source_driver, std::move(uevr_root), process_state);
    const std::string spelling = as_text(steamvr_root);
    const SteamVrArgument steamvr{from_python<Path>(steamvr_root), spelling};
    return to_python(without_gil([&] { return scan_legacy_migrator(steamvr, sources, include_registrations); }));
}

nb::object convert(nb::handle steamvr_root, const Path& source_driver, std::optional<Path> uevr_root,
                   nb::handle process_state, bool register_driver) {
    const ConversionSources sources = sources_of(source_driver, std::move(uevr_root), process_state);
    const std::string spelling = as_text(steamvr_root);
    const SteamVrArgument steamvr{from_python<Path>(steamvr_root), spelling};
    return to_python(without_gil(
        [&] { return convert_legacy_controller(platform::local_files(), steamvr, sources, register_driver); }));
}

void publish_operations(Module& module) {
    module.function(
        "scan_legacy_migrator(steamvr_root, *, source_driver=DRIVER_SOURCE, uevr_root=None, "
        "process_state=uevr_game_process_state, include_registrations=True)",
        scan,
        "What a conversion would do, and whether one is needed. Writes nothing; with include_registrations "
        "vrpathreg is asked too.");
    module.function(
        "convert_legacy_controller(steamvr_root, *, source_driver=DRIVER_SOURCE, uevr_root=None, "
        "process_state=uevr_game_process_state, register_driver=True)",
        convert,
        "Converts the legacy driver, its bindings and settings into the current driver in one transaction. A "
        "failure is rolled back; if that is incomplete, the error names the folder that keeps the originals.");
    module.function(
        "legacy_driver_state_present(steamvr_root)",
        [](nb::handle steamvr_root) {
            const auto root = from_python<Path>(steamvr_root);
            const std::string spelling = as_text(steamvr_root);
            return without_gil([&] { return legacy_driver_state_present(root, spelling); });
        },
        "Whether the installation still holds legacy driver files or a legacy registration. Writes nothing.");
    module.function(
        "is_legacy_controller_type(value)", [](std::string_view value) { return is_legacy_controller_type(value); },
        "Whether the trimmed text is a controller type of the previous driver generation.");
}

}  // namespace

NB_MODULE(legacy_migrator, handle) {
    Module module(handle, "Converts an installation of the previous controller driver generation.",
                  {"app.preset_installer", "app.preset_rules", "app.uevr_profiles"});
    publish_constants(module);
    module.record<LegacyControllerConversionScan>("What a legacy conversion would do, as a scan found it.");
    module.record<LegacyControllerConversionResult>("What a legacy conversion did.");
    publish_operations(module);
}

}  // namespace kivrel::python
