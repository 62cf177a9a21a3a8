// app.exchange_settings: where the preset server is, the account, the limits, and in whose name submissions go.
#include <fmt/format.h>

#include "python/module.h"
#include "python/presets/exchange_records.h"

namespace kivrel::python {
namespace {

std::string repr_of(nb::handle value) { return as_text(nb::repr(value)); }

/// The password stands as "<redacted>", whatever it is, so that the record can be shown and logged.
std::string config_text(nb::handle self) {
    const auto field = [&](const char* name) { return repr_of(self.attr(name)); };
    const auto number = [&](const char* name, const char* type) {
        return repr_of(call(import_module("builtins").attr(type), self.attr(name)));
    };
    return fmt::format(
        "ControllerPresetNetworkConfig(base_url={}, shared_root={}, preset_directory={}, submission_directory={}, "
        "username={}, password=<redacted>, timeout_seconds={}, maximum_binding_bytes={}, maximum_bundle_bytes={})",
        field("base_url"), field("shared_root"), field("preset_directory"), field("submission_directory"),
        field("username"), number("timeout_seconds", "float"), number("maximum_binding_bytes", "int"),
        number("maximum_bundle_bytes", "int"));
}

bool credentials_configured(nb::handle self) {
    return as_bool(self.attr("username")) && as_bool(self.attr("password"));
}

}  // namespace

NB_MODULE(exchange_settings, handle) {
    Module module(handle, "Where the preset server is, the account, the limits, and in whose name submissions go.");
    const PresetServerDeployment deployment = read_preset_server_deployment();
    module.constant("WEBDAV_HOST", deployment.host);
    module.constant("WEBDAV_BASE_URL", preset_server_base_url(deployment));
    module.constant("WEBDAV_USERNAME", deployment.username);
    module.constant("WEBDAV_PASSWORD", deployment.password);
    module
        .record<ControllerPresetNetworkConfig>("How to reach the preset server. The text form leaves the password out.",
                                               default_network_config(deployment))
        .property("credentials_configured", credentials_configured,
                  "Whether both the user name and the password are set; without them every request is refused.")
        .method("__repr__(self)", config_text, "The fields, the password left out.");
    module.record<SubmissionIdentity>("The person in whose name a submission is made.");
    // The module is not importable while it is made, so its records are made through the classes themselves.
    module.constant("NETWORK_CONFIG", call(handle.attr("ControllerPresetNetworkConfig")));
    const SubmissionIdentity identity = default_submission_identity();
    module.constant("DEFAULT_SUBMISSION_IDENTITY",
                    call(handle.attr("SubmissionIdentity"), identity.user_id, identity.user_name));
}

}  // namespace kivrel::python
