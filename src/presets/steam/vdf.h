// Picking values out of Steam's text files. Their nesting is not interpreted, so a damaged file yields what it can.
#pragma once

#include <string_view>
#include <vector>

#include "support/path.h"

namespace kivrel {

/// The values that are not empty in every `"key" "value"` of the text, in order and with their escapes.
std::vector<std::string_view> vdf_values(std::string_view text, std::string_view key);

/// With each pair of backslashes made one.
Path vdf_path(std::string_view value);

}  // namespace kivrel
