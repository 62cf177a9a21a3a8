// SteamVR's registry tool as the conversion and the repair offer it to Python: any operation, judged by its exit
// code, with the failure named after the operation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "python/module.h"
#include "python/presets/process_result.h"
#include "support/path.h"

namespace kivrel::python {

/// Runs `operation`, with `argument` as text unless it is None, without the GIL. Refuses every exit code but 0, and
/// but 1 and 2 as well with `allow_query_codes`. A failure to start, and the time-out, pass as they are.
CompletedProcess invoke_vrpathreg(const Path& steamvr_root, const std::string& operation,
                                  std::optional<nb::handle> argument, bool allow_query_codes);

/// PermissionError when the failed run's output shows missing rights, else ControllerDeploymentError.
[[noreturn]] void raise_vrpathreg_error(std::string_view operation, const CompletedProcess& completed);

/// The folder that "finddriver" printed; ControllerDeploymentError, quoting the output, when there is none.
Path parse_registered_path(std::string_view output);

/// Offers the three above as `_invoke_vrpathreg`, `_raise_vrpathreg_error` and `_parse_registered_path`, as both the
/// conversion's module and the repair's do.
void publish_vrpathreg_calls(Module& module);

}  // namespace kivrel::python
