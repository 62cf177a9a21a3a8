// What deployment asks the registry of drivers, and the one change that it words its own way.
#pragma once

#include <string_view>

#include "presets/driver/vrpathreg.h"

namespace kivrel {

/// "finddriver" for `driver_name`, whatever its exit code. Missing rights to start it pass as OsError; any other
/// failure to start it, and the time-out, are a ControllerDeploymentError that nests the cause.
platform::ProcessResult query_driver_registration(const Vrpathreg& tool, std::string_view driver_name);

/// For a query whose exit code its caller cannot use: PermissionRefused when the output shows missing rights,
/// else ControllerDeploymentError.
[[noreturn]] void refuse_registration_query(std::string_view driver_name, const platform::ProcessResult& result);

/// The folder that a successful query names; a ControllerDeploymentError that sends the user to the self-check when
/// the output names none.
Path registered_driver_folder(std::string_view output);

/// Runs a change such as "adddriver" for one driver folder. Failures to start pass as they are.
void change_driver_registration(const Vrpathreg& tool, std::string_view operation, const Path& driver_root);

}  // namespace kivrel
