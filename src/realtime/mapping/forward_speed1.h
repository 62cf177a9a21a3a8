// The home page's slider, which scales the middle band of forward motion between a standstill and full speed.
#pragma once

#include <optional>

#include "realtime/mapping/motion.h"

namespace kivrel {

/// The slider's middle, at which it changes nothing.
inline constexpr double neutral_speed1_position = 0.5;

/// Into [0, 1]; what is not finite becomes the middle.
double normalize_forward_speed1_position(double position);

/// Zero at position 0, `base_output` in the middle and one at position 1, linear on each half.
double forward_speed1_output_for_position(double base_output, double position);

/// The motion that replaces `motion`, or nothing where the slider does not apply.
std::optional<ThresholdMotion> forward_speed1_override(const ThresholdMotion& motion, double base_output,
                                                       double position);

}  // namespace kivrel
