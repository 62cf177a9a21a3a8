/*
 * Runs vrpathreg for Python callers and turns failed runs into errors. invoke_vrpathreg prepares
 * everything that needs Python, then runs the tool without the GIL; raise_vrpathreg_error judges a
 * run that Python already holds. Both build their message from failure_head, so a failure reads
 * the same either way.
 */
#include "python/presets/vrpathreg_calls.h"

#include <fmt/format.h>

#include "presets/driver/registration_snapshot.h"
#include "presets/driver/vrpathreg.h"
#include "python/path.h"

namespace kivrel::python {
namespace {

// For "finddriver" this gives "vrpathreg finddriver 失败: ".
std::string failure_head(std::string_view operation) { return fmt::format("vrpathreg {} 失败: ", operation); }

}  // namespace

CompletedProcess invoke_vrpathreg(const Path& steamvr_root, const std::string& operation,
                                  std::optional<nb::handle> argument, bool allow_query_codes) {
    // Copied into a C++ string now, because the run below must not touch Python objects. A missing
    // argument and None both leave it empty.
    std::optional<std::string> word;
    if (argument && !argument->is_none()) word = as_text(*argument);
    const Vrpathreg tool(steamvr_root);
    // This list only fills the args of the returned record; the tool gets operation and word
    // separately, so a change to one must be matched in the other.
    std::vector<std::string> args{path_text(tool.program()), operation};
    if (word) args.push_back(*word);
    const VrpathregRules rules{.accepted = allow_query_codes ? AcceptedCodes::success_or_query : AcceptedCodes::success,
                               .failure_head = failure_head(operation)};
    platform::ProcessResult result = without_gil([&] { return tool.run(operation, word, rules); });
    return {std::move(args), std::move(result)};
}

void raise_vrpathreg_error(std::string_view operation, const CompletedProcess& completed) {
    refuse_failed_run(completed.result, ElevationMarkers::all, failure_head(operation));
}

Path parse_registered_path(std::string_view output) { return finddriver_folder(output); }

void publish_vrpathreg_calls(Module& module) {
    module.function("_invoke_vrpathreg(steamvr_root, operation, argument=None, *, allow_query_codes=False)",
                    invoke_vrpathreg,
                    "Runs vrpathreg, and raises for an exit code other than 0, or 1 and 2 when query codes are "
                    "allowed: PermissionError when its output shows missing rights.");
    module.function(
        "_raise_vrpathreg_error(operation, completed)", raise_vrpathreg_error,
        "Raises PermissionError when the failed run's output shows missing rights, else ControllerDeploymentError.");
    module.function("_parse_registered_path(output)", parse_registered_path,
                    "The driver folder that the last line with a drive-letter path names.");
}

}  // namespace kivrel::python
