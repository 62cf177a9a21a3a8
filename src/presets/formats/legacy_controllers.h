// The controller types of the previous driver generation.
#pragma once

#include <array>
#include <string_view>

#include "support/text.h"

namespace kivrel {

inline constexpr std::array<std::string_view, 2> legacy_controller_types{"mycontroller", "simplecontroller"};

/// White space around the value does not count; letter case does.
inline bool is_legacy_controller_type(std::string_view value) {
    return is_one_of(strip(value), legacy_controller_types);
}

}  // namespace kivrel
