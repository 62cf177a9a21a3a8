// app.driver_doctor: repairs the installed SteamVR driver from the packaged one.
#include "presets/deployment_error.h"
#include "presets/driver/driver_layout.h"
#include "presets/driver/operation_files.h"
#include "presets/driver/selfcheck/packaged_driver.h"
#include "presets/driver/selfcheck/selfcheck.h"
#include "presets/driver/selfcheck/settings.h"
#include "presets/library/file_transaction.h"
#include "python/json.h"
#include "python/module.h"
#include "python/path.h"
#include "python/presets/vrpathreg_calls.h"

namespace kivrel::python {

template <>
struct Record<DriverSelfCheckResult> {
    using Result = DriverSelfCheckResult;
    static constexpr auto module = "app.driver_doctor";
    static constexpr auto name = "DriverSelfCheckResult";
    static constexpr std::tuple fields{
        Field{"registered_path", &Result::registered_path},
        Field{"driver_redeployed", &Result::driver_redeployed},
        Field{"preserved_binding_count", &Result::preserved_binding_count},
        Field{"steamvr_settings_updated", &Result::steamvr_settings_updated},
    };
};

namespace {

/// What the repair takes from the library's module, which also defines the errors that it raises.
void take_from_installer(nb::handle module) {
    const nb::object installer = import_module("app.preset_installer");
    for (const char* name : {"validate_steamvr_root", "steam_config_path", "running_steamvr_processes",
                             "_read_json_object", "_atomic_json_write", "_clear_windows_readonly", "DRIVER_NAME",
                             "DRIVER_PROFILE_FILENAME", "DRIVER_SOURCE", "CONTROLLER_TYPE", "ControllerDeploymentError",
                             "_same_path", "merge_preserved_driver_bindings", "_validate_driver_source"}) {
        module.attr(name) = installer.attr(name);
    }
}

/// The legacy conversion's module is loaded anew at each repair, as it loads this one.
bool requires_conversion(const Path& steamvr_root) {
    const WithGil gil;
    try {
        const nb::object scan = call_method(import_module("app.legacy_migrator"), "scan_legacy_migrator", steamvr_root);
        return as_bool(scan.attr("requires_conversion"));
    } catch (const nb::python_error& refusal) {
        if (!refusal.matches(import_module("app.preset_installer").attr("ControllerDeploymentError"))) throw;
        const std::optional<std::string> restated = restated_for_selfcheck(as_text(nb::str(refusal.value())));
        if (!restated) throw;
        std::throw_with_nested(ControllerDeploymentError(*restated));
    }
}

/// Through the module, where the host's stand-in for the installer's query takes its place.
std::vector<std::string> running_steamvr_processes() {
    const WithGil gil;
    return each(call_method(import_module("app.driver_doctor"), "running_steamvr_processes"), as_text);
}

/// A self-check through the files of the road that runs it.
DriverSelfCheckResult selfcheck(nb::handle steamvr_root, const Path& source_driver, bool confined) {
    const auto root = from_python<Path>(steamvr_root);
    const std::string spelling = as_text(steamvr_root);
    return without_gil([&] {
        return with_operation_files(confined, root, std::nullopt, [&](platform::FileSystem& files) {
            const SelfCheckServices services{.files = files,
                                             .running_steamvr_processes = running_steamvr_processes,
                                             .requires_conversion = requires_conversion};
            return selfcheck_and_repair_driver(root, spelling, source_driver, services);
        });
    });
}

void publish_vrpathreg(Module& module) {
    publish_vrpathreg_calls(module);
    module.function(
        "_capture_registration(steamvr_root)",
        [](const Path& root) {
            return capture_registrations(Vrpathreg(root), selfcheck_registrations()).paths_for(driver_name);
        },
        "The folder under which the driver is registered, as a tuple of none or one.", Gil::released);
    module.function(
        "_verify_registration(steamvr_root, kivrels_root)",
        [](const Path& root, const Path& driver_root) {
            verify_registration(Vrpathreg(root), selfcheck_registrations(), driver_root);
        },
        "Raises unless the driver is registered once, under that folder.", Gil::released);
}

nb::object rollback_transaction(const Path& steamvr_root, const std::vector<Path>& registrations,
                                const Path& settings_path, const std::optional<Bytes>& original_settings,
                                const Path& kivrels_root, const Path& kivrels_backup, bool kivrels_moved,
                                bool new_installed) {
    const SelfCheckProgress progress{
        .registrations = registrations,
        .settings_path = settings_path,
        .original_settings = original_settings ? std::optional(original_settings->octets) : std::nullopt,
        .kivrels_root = kivrels_root,
        .kivrels_backup = kivrels_backup,
        .kivrels_moved = kivrels_moved,
        .new_installed = new_installed,
    };
    return to_list(
        without_gil([&] { return roll_back_selfcheck(platform::local_files(), Vrpathreg(steamvr_root), progress); }));
}

void publish_parts(Module& module) {
    module.function("_validate_packaged_driver(driver_root)", validate_packaged_driver,
                    "Raises unless the folder holds a complete driver of the current generation.", Gil::released);
    module.function(
        "_normalized_steamvr_settings(settings_path)",
        [](const Path& path) {
            NormalizedSteamVrSettings normalized = without_gil([&] { return normalized_steamvr_settings(path); });
            return std::tuple{std::move(normalized.settings), normalized.updated};
        },
        "(settings, changed): the settings with the driver's sections in their fixed state.");
    module.function(
        "_rollback_transaction(steamvr_root, registrations, settings_path, original_settings, kivrels_root, "
        "kivrels_backup, *, kivrels_moved, new_installed)",
        rollback_transaction,
        "Puts the registration, the driver folder and the settings back; returns the texts of what could not be.");
    module.function(
        "_restore_settings(path, content)",
        [](const Path& path, const std::optional<Bytes>& content) {
            const auto bytes = content ? std::optional(content->octets) : std::nullopt;
            without_gil([&] { restore_file(platform::local_files(), path, bytes); });
        },
        "Puts the saved bytes back in one rename, or removes the file when there were none.");
    module.function(
        "_remove_tree(path, allowed_parent)",
        [](const Path& path, const Path& parent) {
            remove_tree_inside(platform::local_files(), path, parent, selfcheck_swap_texts().outside_boundary);
        },
        "Removes the tree when it lies strictly inside the allowed folder, links resolved; else raises.",
        Gil::released);
}

}  // namespace

NB_MODULE(driver_doctor, handle) {
    Module module(handle, "Repairs the installed SteamVR driver from the packaged one.", {"app.preset_installer"});
    take_from_installer(handle);
    module.record<DriverSelfCheckResult>("What a repair of the installed driver did.");
    module.function(
        "selfcheck_and_repair_driver(steamvr_root, *, source_driver=DRIVER_SOURCE)",
        [](nb::handle steamvr_root, const Path& source_driver) {
            return selfcheck(steamvr_root, source_driver, false);
        },
        "Redeploy only a clean, strict Kivrels driver.");
    module.function("_selfcheck_and_repair_driver(steamvr_root, *, source_driver=DRIVER_SOURCE, confined)", selfcheck,
                    "selfcheck_and_repair_driver; with confined, as the elevated copy runs it, no write follows a "
                    "link below the roots of the trees that it works on.");
    publish_vrpathreg(module);
    publish_parts(module);
}

}  // namespace kivrel::python
