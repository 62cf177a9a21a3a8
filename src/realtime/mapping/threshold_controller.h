// From a label and an energy to a stick position.
#pragma once

#include <optional>
#include <string_view>

#include "realtime/mapping/accel_joystick.h"

namespace kivrel {

/// Where a label leads: its direction, if it has one, and the name of the motion it gives.
struct LabelRoute {
    std::optional<Direction> direction;
    std::string_view name;
};

/// Standby keeps its name; any other label without a direction, the empty one included, is unknown.
LabelRoute route_of_label(std::string_view label);

/// A value without state. It holds its configurations valid or not, and judges one when a label needs it.
struct ThresholdController {
    PerGroup<ThresholdConfig> configs;
    PerDirection<OutputStrengthConfig> output_strengths;
    bool allow_uncalibrated = false;  ///< Stand in for invalid thresholds, as calibration must. Never for strengths.
    bool suppress_output = false;     ///< Compute the strength but stay at rest.

    /// Throws ValueError if the label's thresholds or strengths are invalid.
    ThresholdMotion motion_for_label_accel(std::string_view label, double energy,
                                           const AccelJoystickConfig& accel) const;

    /// Whether every label works without a stand-in.
    bool is_valid() const;
};

}  // namespace kivrel
