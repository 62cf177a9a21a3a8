// app.preset_exchange: the service that compares the library with the preset server, downloads new presets and
// submits installed bindings.
#include <memory>

#include "presets/exchange/service.h"
#include "python/exchange/cancel_event.h"
#include "python/exchange/service_records.h"
#include "python/module.h"
#include "python/presets/exchange_records.h"

namespace kivrel::python {
namespace {

struct ServiceState {
    ServiceState(std::shared_ptr<WebDavOperations> operations, Path root, ControllerPresetNetworkConfig config,
                 SubmissionIdentity identity)
        : client(std::move(operations)), service(*client, std::move(root), std::move(config), std::move(identity)) {}

    std::shared_ptr<WebDavOperations> client;
    ControllerPresetWebDavService service;
};

using Service = const Self<ServiceState>&;

/// The text of these is for the user; any other error's is not.
constexpr std::array<std::pair<const char*, const char*>, 4> shown_errors{{
    {"app.dav_client", "WebDavError"},
    {"app.preset_rules", "ControllerPresetSchemaError"},
    {"app.preset_installer", "ControllerDeploymentError"},
    {"app.preset_exchange", "OnlineControllerPresetError"},
}};

std::string public_network_error(nb::handle error) {
    for (const auto& [module, name] : shown_errors) {
        if (nb::isinstance(error, import_module(module).attr(name))) return as_text(error);
    }
    return std::string(generic_network_failure);
}

/// A ValidatedPresetBundle, or else a prepared plain submission: anything with their two fields.
UploadUnit unit_of(Service self, nb::handle prepared) {
    const nb::object bundle_type = import_module("app.uevr_bundle").attr("ValidatedPresetBundle");
    return self->service.upload_unit(nb::isinstance(prepared, bundle_type) ? UploadKind::bundle : UploadKind::binding,
                                     from_python<Bytes>(prepared.attr("canonical_bytes")),
                                     from_python<std::string>(prepared.attr("sha256")));
}

void construct(nb::handle self, nb::handle client, const Path& local_root, nb::handle config, nb::handle identity) {
    nb::object given = client.is_none() ? call(import_module("app.dav_client").attr("WebDavPresetClient"), config)
                                        : nb::borrow(client);
    auto settings = from_python<ControllerPresetNetworkConfig>(config);
    auto submitter = from_python<SubmissionIdentity>(identity);
    self.attr("_config") = config;
    self.attr("_client") = given;
    self.attr("_local_root") = to_python(local_root);
    self.attr("_identity") = identity;
    emplace_state<ServiceState>(self, webdav_operations(given), local_root, std::move(settings), std::move(submitter));
}

auto kept(const char* attribute) {
    return [attribute](nb::handle self) { return self.attr(attribute); };
}

void publish_records(Module& module) {
    module.record<ControllerPresetCatalogResult>("The server's published presets, compared with the library.")
        .property(
            "remote_total", [](nb::handle self) { return nb::len(nb::handle(self.attr("remote_ids"))); },
            "How many presets the server publishes.")
        .property(
            "new_count", [](nb::handle self) { return nb::len(nb::handle(self.attr("new_ids"))); },
            "How many of them are new for the library.");
    module
        .record<DownloadedControllerPresetBatch>(
            "Downloaded presets for the host to import, and the temporary folder that holds their files. The "
            "folder goes at cleanup(), or else with the batch.",
            /*frozen=*/false)
        .method(
            "cleanup(self)",
            [](nb::handle self) {
                const auto root = from_python<Path>(self.attr("temporary_root"));
                without_gil([&] { remove_batch_folder(root); });
            },
            "Removes the temporary folder, if its name says that it is one. Never raises; may be repeated.");
    module.record<ControllerPresetSubmissionResult>("The file that one submission created on the server.");
}

void publish_service(Module& module) {
    module
        .plain_class("ControllerPresetWebDavService",
                     "Exchanges presets with the preset server. A network job uses it while the host's thread reads "
                     "the remembered catalog and works on the library.")
        .method(
            "__init__(self, *, client=None, local_root=PRESET_ROOT, config=NETWORK_CONFIG, "
            "identity=DEFAULT_SUBMISSION_IDENTITY)",
            construct, "Reads nothing and contacts nothing. Without a client, one is made from the config.")
        .property("config", kept("_config"), "The server's settings.")
        .property("client", kept("_client"), "The client through which every server access goes.")
        .property("local_root", kept("_local_root"), "The folder of the local preset library.")
        .property("identity", kept("_identity"), "In whose name submissions are made.")
        .property(
            "last_remote_ids", [](Service self) { return to_tuple(self->service.last_remote_ids()); },
            "The remote ids of the last catalog check that completed.")
        .method(
            "load_local_presets(self)",
            [](Service self) { return to_list(without_gil([&] { return self->service.load_local_presets(); })); },
            "Every library preset, available or not.")
        .method(
            "preset_by_id(self, preset_id)",
            [](Service self, std::string_view id) { return self->service.preset_by_id(id); },
            "The library preset with the normalised id.", Gil::released)
        .method(
            "rename_preset(self, preset_id, display_name)",
            [](Service self, std::string_view id, std::string_view name) {
                return self->service.rename_preset(id, name);
            },
            "Gives a library preset the user's name, and returns it as the library reads afterwards.", Gil::released)
        .method(
            "detect_catalog(self, *, cancel_event=None)",
            [](Service self, const CancelCheck& cancelled) { return self->service.detect_catalog(cancelled); },
            "Lists the published presets, remembers them and compares them with the library.", Gil::released)
        .method(
            "current_catalog_result(self)", [](Service self) { return self->service.current_catalog_result(); },
            "The remembered catalog, compared with the library as it is now, without the network.", Gil::released)
        .method(
            "download_new_presets(self, *, cancel_event=None)",
            [](Service self, const CancelCheck& cancelled) { return self->service.download_new_presets(cancelled); },
            "Fetches every new preset into a new temporary folder. The caller owns the batch and cleans it up.",
            Gil::released)
        .method(
            "_download_direct_uevr_payload(self, remote_uevr_root, destination_uevr_root, *, cancel_event)",
            [](Service self, const PathParts& remote, const Path& destination, const CancelCheck& cancelled) {
                return self->service.download_uevr_payload(remote, destination, cancelled);
            },
            "Writes a published preset's uevr folder below the destination, and returns its validated payload.",
            Gil::released)
        .method(
            "submit_installed_binding(self, steamvr_root, preset_id, *, cancel_event=None)",
            [](Service self, const Path& steamvr_root, std::string_view id, const CancelCheck& cancelled) {
                return self->service.submit_installed_binding(steamvr_root, id, cancelled);
            },
            "Uploads a preset's binding under a new name, create-only, and reads it back.", Gil::released)
        .method(
            "_upload_prepared_submission(self, preset, prepared, *, cancel_event)",
            [](Service self, const ControllerPreset& preset, nb::handle prepared, const CancelCheck& cancelled) {
                const UploadUnit unit = unit_of(self, prepared);
                return without_gil([&] { return self->service.upload_prepared_submission(preset, unit, cancelled); });
            },
            "Uploads a prepared submission or bundle under a fresh name, create-only, and reads it back.")
        .method(
            "_confirm_uncertain_upload(self, path_parts, prepared)",
            [](Service self, const PathParts& path, nb::handle prepared) {
                const UploadUnit unit = unit_of(self, prepared);
                return without_gil([&] { return self->service.confirm_uncertain_upload(path, unit); });
            },
            "Whether the server holds exactly the prepared file at that path.")
        .class_method(
            "_check_cancelled(cls, cancel_event)",
            [](nb::handle, const CancelCheck& cancelled) { check_cancelled(cancelled); },
            "Raises OnlineControllerPresetError when the event is set.");
}

void publish_functions(Module& module) {
    module.function("public_network_error(error)", public_network_error,
                    "The text that the user may see for an error of a network job.");
    module.function("_is_valid_preset_id(value)", is_valid_preset_id, "Whether the preset rules accept the id.",
                    Gil::released);
    module.function("_submission_filename(user_id, app_key, preset_id)", submission_filename,
                    "A new name for a submitted file.", Gil::released);
    module.function(
        "_filename_token(value, *, maximum)",
        [](std::string_view value, PlainInteger maximum) {
            if (maximum.value < 0) raise(PyExc_ValueError, "maximum 不能为负数");
            return filename_token(value, static_cast<std::size_t>(maximum.value));
        },
        "The part of a text that may stand in a file name.");
}

}  // namespace

NB_MODULE(preset_exchange, handle) {
    Module module(handle, "Exchanges controller presets with the preset server.",
                  {"app.exchange_settings", "app.dav_client", "app.preset_rules", "app.uevr_profiles",
                   "app.uevr_bundle", "app.preset_installer"});
    const nb::object settings = import_module("app.exchange_settings");
    module.constant("NETWORK_CONFIG", settings.attr("NETWORK_CONFIG"));
    module.constant("DEFAULT_SUBMISSION_IDENTITY", settings.attr("DEFAULT_SUBMISSION_IDENTITY"));
    module.constant("PRESET_ROOT", import_module("app.preset_installer").attr("PRESET_ROOT"));
    module.constant("_SAFE_ALIAS_LIMIT", safe_alias_limit);
    module.error("OnlineControllerPresetError", PyExc_RuntimeError,
                 "The exchange refuses or was cancelled; the text is for the user.");
    publish_records(module);
    publish_service(module);
    publish_functions(module);
}

}  // namespace kivrel::python
