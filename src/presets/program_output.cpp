#include "presets/program_output.h"

#include <fmt/format.h>

#include "presets/deployment_error.h"
#include "support/text.h"

namespace kivrel {

std::string quoted_output(std::string_view output) {
    const std::string_view text = strip(output);
    std::string_view rest = text;
    for (std::size_t count = 0; count < quoted_output_characters && !rest.empty(); ++count) take_code_point(rest);
    if (rest.empty()) return std::string(text);
    return std::string(text.substr(0, text.size() - rest.size())) + "…";
}

void require_whole_output(std::string_view program, const platform::ProcessResult& result) {
    static_assert(platform::kept_output_limit == std::size_t{1} << 20, "the refusal names the bound");
    if (result.cut()) throw ControllerDeploymentError(fmt::format("{} 的输出超过 1 MiB 上限，无法完整读取", program));
}

}  // namespace kivrel
