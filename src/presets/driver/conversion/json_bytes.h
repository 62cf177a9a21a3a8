// The form in which the conversion writes the JSON files that people read.
#pragma once

#include <string>

#include "support/json_writer.h"

namespace kivrel {

/// Indented by two, in the members' own order, with line feeds and one at the end. Throws ValueError for a number
/// that is not finite.
inline std::string json_bytes(const Json& data) { return strict_indented_json(data, 2) + '\n'; }

}  // namespace kivrel
