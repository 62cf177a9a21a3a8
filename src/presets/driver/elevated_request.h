// The request folder through which the application hands a deployment, a conversion or a self-check to its copy
// that runs with administrator rights. The two share nothing else: this side writes the request, that side only the
// result.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "platform/files.h"
#include "presets/library/records.h"

namespace kivrel {

inline constexpr std::string_view request_folder_prefix = "kivrel-controller-deploy-";
inline constexpr std::string_view request_filename = "request.json";
inline constexpr std::string_view result_filename = "result.json";
inline constexpr std::string_view request_binding_filename = "binding.json";
/// Holds a UEVR preset's files, each under its own name.
inline constexpr std::string_view request_uevr_folder = "uevr";
inline constexpr std::string_view elevated_request_option = "--deploy-controller-request";

/// The operations that the elevated copy runs.
inline constexpr std::string_view preset_operation = "preset";
inline constexpr std::string_view conversion_operation = "legacy_driver_conversion";
inline constexpr std::string_view selfcheck_operation = "driver_selfcheck";

/// What a preset request names: nothing, a library preset by its id, or the preset itself.
using RequestedPreset = std::variant<std::monostate, std::string, ControllerPreset>;

struct RequestPaths {
    Path request;
    /// Not there yet: the elevated copy writes it.
    Path result;
};

/// Makes a new private folder and writes into it the preset's files, if the operation is "preset", and then the
/// request, private too, which names this user's folder of UEVR's profiles for the elevated copy. A preset named by its
/// id comes from `library_root`. Any operation text is written as it is. A failure leaves the folder and what was
/// written into it.
RequestPaths create_deployment_request(platform::FileSystem& files, const RequestedPreset& preset,
                                       const Path& steamvr_root, std::string_view operation, const Path& library_root);

/// How the running application was started, so that its elevated copy starts the same way.
struct RunningHost {
    Path executable;
    /// Empty for a packaged build; else the entry script that the executable runs.
    Path entry_script;
    Path app_root;
};

/// Asks the user for administrator rights and starts the copy for the request, without waiting for it.
/// ControllerDeploymentError where there is no elevation, or when it was declined or failed.
void launch_elevated_request(const RunningHost& host, const Path& request_path);

}  // namespace kivrel
