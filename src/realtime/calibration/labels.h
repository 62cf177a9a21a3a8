// The labels and direction groups as calibration sees them.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "realtime/mapping/direction.h"

namespace kivrel::calibration {

/// To calibration, whatever has no direction is standby.
constexpr std::string_view normalized_label(std::optional<Direction> direction) {
    return direction ? display_text(*direction) : standby_label;
}

/// Throws ValueError for a text that names no group.
ThresholdGroup require_group(std::string_view name);

/// The group's directions, its primary one first.
std::vector<Direction> directions_of(ThresholdGroup group);

}  // namespace kivrel::calibration
