// The forms in which the conversion writes JSON files, and its refusal of content that it cannot write back.
#pragma once

#include <fmt/format.h>

#include <string>
#include <utility>

#include "presets/library/json_file.h"
#include "support/json_writer.h"

namespace kivrel {

/// Indented by two, in the members' own order, with line feeds and one at the end. Throws NonFiniteNumber for a
/// number that is not finite.
inline std::string json_bytes(const Json& data) { return strict_indented_json(data, 2) + '\n'; }

/// What `form` makes of what `path` holds, on its way to the JSON bytes that the conversion writes back there or
/// carries into the staged driver. Each is formed before the conversion changes anything outside its scratch
/// folder, so a number that JSON cannot hold stops it with nothing changed, with the ControllerDeploymentError
/// "转换 staging <path>无效: <path>: <reason>" that names the file.
template <typename Form>
auto written_back(const Path& path, Form&& form) -> decltype(std::forward<Form>(form)()) {
    try {
        return std::forward<Form>(form)();
    } catch (const NonFiniteNumber& error) {
        refuse_file(fmt::format("转换 staging {}无效", path_text(path)), path, error);
    }
}

}  // namespace kivrel
