// What the mapping makes of a label and an energy.
#pragma once

#include <string>

#include "realtime/mapping/direction.h"
#include "support/choice.h"

namespace kivrel {

struct ThresholdMotion {
    double x = 0.0;
    double y = 0.0;
    bool is_moving = false;
    std::string name;
    double strength = 0.0;  ///< As computed, even when the output is suppressed.
    double energy = 0.0;
    std::string energy_mode;
    Choice<ThresholdGroup> threshold_group;  ///< The empty text for a label without a direction.
    double threshold_low = 0.0;
    double threshold_high = 0.0;

    bool is_forward() const { return threshold_group == ThresholdGroup::forward; }
};

}  // namespace kivrel
