/*
 * Maps energy to stick strength, by a curve below the first threshold and by the shared bands
 * above it, and picks how long a motion is held.
 */
#include "realtime/mapping/accel_joystick.h"

#include <algorithm>
#include <cmath>

namespace kivrel {

bool AccelJoystickConfig::is_valid() const {
    // The gamma must be above 1 even when the curve is linear; NaN fails the comparison.
    return curve.known() && window_size >= 1 && power_gamma > 1.0 &&
           std::ranges::all_of(hold_delay_by_direction.values, is_valid_delay) &&
           is_valid_delay(forward_threshold2_rise_delay) && is_valid_delay(forward_threshold2_hold_delay);
}

Seconds AccelJoystickConfig::hold_delay_for_motion(const ThresholdMotion& motion) const {
    // The vertical axis is tested first, so a diagonal takes the forward or backward delay however
    // far it leans sideways.
    if (motion.y > 0.0) return hold_delay_by_direction[Direction::forward];
    if (motion.y < 0.0) return hold_delay_by_direction[Direction::backward];
    if (motion.x < 0.0) return hold_delay_by_direction[Direction::left];
    if (motion.x > 0.0) return hold_delay_by_direction[Direction::right];
    return Seconds::zero();
}

double accel_joystick_strength(double energy, const ThresholdConfig& thresholds, const OutputStrengthConfig& output,
                               const AccelJoystickConfig& accel) {
    if (!accel.is_valid() || !thresholds.is_valid() || !output.is_valid()) return 0.0;
    if (energy < thresholds.min_energy) return 0.0;
    if (energy < thresholds.threshold_low) {
        // The divisor is positive, since the energy lies between the two bounds. With bounds 1 and
        // 3, energy 2 gives 0.5; a gamma of 2 makes that 0.25 of the low strength.
        const double ratio = (energy - thresholds.min_energy) / (thresholds.threshold_low - thresholds.min_energy);
        return (accel.curve == JoystickCurve::power ? std::pow(ratio, accel.power_gamma) : ratio) * output.low;
    }
    return strength_for_energy(energy, thresholds, output);
}

}  // namespace kivrel
