#include "presets/exchange/settings.h"

#include "platform/environment.h"
#include "support/text.h"

namespace kivrel {
namespace {

std::string setting(std::string_view name) { return platform::environment_variable(name).value_or(""); }

}  // namespace

PresetServerDeployment read_preset_server_deployment() {
    // A host name is compared in lower case; the account is taken exactly as given, blanks included.
    return {
        .host = lower(strip(setting("KIVREL_WEBDAV_HOST"))),
        .shared_folder = std::string(strip(setting("KIVREL_WEBDAV_SHARED_ROOT"))),
        .username = setting("KIVREL_WEBDAV_USERNAME"),
        .password = setting("KIVREL_WEBDAV_PASSWORD"),
    };
}

std::string preset_server_base_url(const PresetServerDeployment& deployment) { return "https://" + deployment.host; }

ControllerPresetNetworkConfig default_network_config(const PresetServerDeployment& deployment) {
    ControllerPresetNetworkConfig config{
        .base_url = preset_server_base_url(deployment),
        .username = deployment.username,
        .password = deployment.password,
    };
    if (!deployment.shared_folder.empty()) config.shared_root = {deployment.shared_folder};
    return config;
}

}  // namespace kivrel
