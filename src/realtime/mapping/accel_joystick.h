// The curve from energy to stick strength, and its settings.
#pragma once

#include <cstdint>

#include "realtime/mapping/motion.h"
#include "realtime/mapping/thresholds.h"
#include "support/time.h"

namespace kivrel {

enum class JoystickCurve { linear, power };

constexpr auto names(JoystickCurve) { return std::to_array<std::string_view>({"linear", "power"}); }

constexpr std::string_view display_text(JoystickCurve curve) {
    return curve == JoystickCurve::linear ? "线性映射" : "指数映射";
}

inline constexpr Seconds default_hold_delay{0.1};

/// By the count: std::chrono defines >= as "not less", which NaN would pass.
constexpr bool is_valid_delay(Seconds delay) { return delay.count() >= 0.0; }

struct AccelJoystickConfig {
    Choice<JoystickCurve> curve = JoystickCurve::linear;
    std::int64_t window_size = 10;  ///< The newest points over which the energy is taken.
    double power_gamma = 2.0;
    PerDirection<Seconds> hold_delay_by_direction;
    Seconds forward_threshold2_rise_delay{};
    Seconds forward_threshold2_hold_delay{};

    bool is_valid() const;

    /// That of the direction in which the stick points; zero for a centred stick.
    Seconds hold_delay_for_motion(const ThresholdMotion& motion) const;
};

/// Rises along the curve from zero to the low strength at the first threshold, and is banded from there on.
/// Zero if any of the three configurations is invalid.
double accel_joystick_strength(double energy, const ThresholdConfig& thresholds, const OutputStrengthConfig& output,
                               const AccelJoystickConfig& accel);

}  // namespace kivrel
