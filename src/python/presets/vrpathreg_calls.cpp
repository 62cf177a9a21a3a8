#include "python/presets/vrpathreg_calls.h"

#include <fmt/format.h>

#include "presets/deployment_error.h"
#include "presets/driver/vrpathreg.h"
#include "python/gil.h"
#include "support/text.h"

namespace kivrel::python {
namespace {

std::string failure_head(std::string_view operation) { return fmt::format("vrpathreg {} 失败: ", operation); }

}  // namespace

CompletedProcess invoke_vrpathreg(const Path& steamvr_root, const std::string& operation,
                                  std::optional<nb::handle> argument, bool allow_query_codes) {
    std::optional<std::string> word;
    if (argument && !argument->is_none()) word = as_text(*argument);
    const Vrpathreg tool(steamvr_root);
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

Path parse_registered_path(std::string_view output) {
    if (std::optional<Path> folder = registered_folder_in(output)) return *std::move(folder);
    throw ControllerDeploymentError(fmt::format("vrpathreg finddriver 未返回有效驱动路径: {}", strip(output)));
}

}  // namespace kivrel::python
