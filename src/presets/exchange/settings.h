// Where the preset server is, the account and the limits of one exchange with it, and in whose name submissions go.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace kivrel {

/// What the deployment supplies; nothing here has a built-in value. An empty text is a setting not given.
struct PresetServerDeployment {
    /// In lower case. The client accepts no other host.
    std::string host;
    /// The folder below the server's root that holds the exchange; "/" separates the levels of a deeper one.
    std::string shared_folder;
    std::string username;
    std::string password;
};

/// From KIVREL_WEBDAV_HOST, KIVREL_WEBDAV_SHARED_ROOT, KIVREL_WEBDAV_USERNAME and KIVREL_WEBDAV_PASSWORD.
PresetServerDeployment read_preset_server_deployment();

/// "https://" and the host, with no port and no path.
std::string preset_server_base_url(const PresetServerDeployment& deployment);

inline constexpr double default_timeout_seconds = 8.0;
inline constexpr std::int64_t default_maximum_binding_bytes = 1'048'576;
inline constexpr std::int64_t default_maximum_bundle_bytes = 4'194'304;

/// Not validated here: the client refuses a base URL that is not https on the deployment's host. Compared whole,
/// the password included; the text form that the user may see leaves the password out.
struct ControllerPresetNetworkConfig {
    std::string base_url;
    std::vector<std::string> shared_root;
    std::string preset_directory = "preset";
    std::string submission_directory = "custompreset";
    std::string username;
    std::string password;
    double timeout_seconds = default_timeout_seconds;
    ByteLimit maximum_binding_bytes{default_maximum_binding_bytes};
    ByteLimit maximum_bundle_bytes{default_maximum_bundle_bytes};

    /// Without both, the client refuses every request.
    bool credentials_configured() const { return !username.empty() && !password.empty(); }

    bool operator==(const ControllerPresetNetworkConfig&) const = default;
};

/// Every field at the deployment's value or at its built-in default. `shared_root` has a component for each level of
/// the shared folder, none without one.
ControllerPresetNetworkConfig default_network_config(const PresetServerDeployment& deployment);

/// The person in whose name a submission is made; `user_id` also goes into the submission's file name.
struct SubmissionIdentity {
    std::string user_id;
    std::string user_name;

    bool operator==(const SubmissionIdentity&) const = default;
};

inline SubmissionIdentity default_submission_identity() { return {.user_id = "0", .user_name = "测试001"}; }

}  // namespace kivrel
