/*
 * Turns four environment variables into the client's configuration: the deployment is read first,
 * then the base URL and the folder levels are derived from it. Missing variables pass through as
 * empty texts.
 */
#include "presets/exchange/settings.h"

#include <algorithm>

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
    std::string_view folder = deployment.shared_folder;
    // Each round takes the text up to the next "/" and drops it with its separator; empty levels
    // are skipped, so "a//b" gives "a" and "b". The min covers the last level, which has no
    // separator to drop.
    while (!folder.empty()) {
        const std::string_view level = folder.substr(0, folder.find('/'));
        if (!level.empty()) config.shared_root.emplace_back(level);
        folder.remove_prefix(std::min(level.size() + 1, folder.size()));
    }
    return config;
}

}  // namespace kivrel
