/*
 * Rescales forward motion in the middle energy band by the slider's position. The override first
 * checks that the slider is off its middle and the motion in the band, then puts the interpolated
 * strength into a copy.
 */
#include "realtime/mapping/forward_speed1.h"

#include <algorithm>
#include <cmath>

#include "realtime/mapping/thresholds.h"

namespace kivrel {
namespace {

double unit_fraction(double value) { return std::clamp(finite_float(value, 0.5), 0.0, 1.0); }

// The band includes its lower threshold and excludes its upper one; a NaN energy fails both
// comparisons.
bool in_speed1_band(const ThresholdMotion& motion) {
    return motion.is_moving && motion.is_forward() && motion.y >= 0.0 && motion.threshold_low <= motion.energy &&
           motion.energy < motion.threshold_high;
}

}  // namespace

double normalize_forward_speed1_position(double position) { return unit_fraction(position); }

double forward_speed1_output_for_position(double base_output, double position) {
    constexpr double half = neutral_speed1_position;
    const double base = unit_fraction(base_output);
    const double slider = normalize_forward_speed1_position(position);
    // With a base of 0.4, position 0.25 gives 0.2 and position 0.75 gives 0.7.
    return slider <= half ? base * (slider / half) : base + (1.0 - base) * ((slider - half) / half);
}

std::optional<ThresholdMotion> forward_speed1_override(const ThresholdMotion& motion, double base_output,
                                                       double position) {
    const bool neutral = std::abs(normalize_forward_speed1_position(position) - neutral_speed1_position) <= 1e-6;
    if (neutral || !in_speed1_band(motion)) return std::nullopt;
    ThresholdMotion scaled = motion;
    scaled.y = scaled.strength = forward_speed1_output_for_position(base_output, position);
    // A slider at zero stops the motion, so the flag has to follow the new strength.
    scaled.is_moving = scaled.strength > 0.0;
    return scaled;
}

}  // namespace kivrel
