// From raw candidates to thresholds that lie on the grid, in order and well apart.
#pragma once

#include <optional>
#include <string_view>

#include "realtime/calibration/labels.h"

namespace kivrel::calibration {

/// Speed 2 stays above speed 1 by the larger of this gap and this share of the captured range.
inline constexpr double min_absolute_gap = 0.03;
inline constexpr double range_gap_ratio = 0.25;

/// A forward speed 1 this many steps or more above the lowest allowed one drops to `offset` steps above it.
inline constexpr int forward_speed1_trigger_steps = 5;
inline constexpr int forward_speed1_offset_steps = 1;

/// What normalization takes from a capture's result.
struct ThresholdCandidates {
    ThresholdGroup group{};
    double peak_energy = 0.0;
    double speed1 = 0.0;
    std::optional<double> speed2;
    double robust_range = 0.0;
};

/// The group's present settings.
struct ThresholdLimits {
    double minimum = 0.0;
    double maximum = 0.0;
    /// Backward and lateral keep it; forward ignores it.
    double speed2 = 0.0;
    /// Speed 3, while sprinting is enabled. It bounds the forward speed 2.
    std::optional<double> sprint_threshold;
};

struct NormalizedAutomaticThresholds {
    ThresholdGroup direction{};
    double minimum = 0.0;
    double maximum = 0.0;
    double speed1 = 0.0;
    double speed2 = 0.0;
    double required_gap = 0.0;
    /// Whether a speed had to leave the grid point nearest to its candidate.
    bool corrected = false;
};

/// `value`, or ValueError naming `label` when it is not finite or is negative.
double finite_nonnegative_value(double value, std::string_view label);

/// `value` within `minimum` to `maximum`. Throws ValueError when the interval is empty.
double clamp_threshold(double value, double minimum, double maximum);

/// Yields minimum < speed 1, speed 1 + gap ≤ speed 2 ≤ maximum, or throws ValueError.
NormalizedAutomaticThresholds normalize_automatic_thresholds(const ThresholdCandidates& candidates,
                                                             const ThresholdLimits& limits, double step);

}  // namespace kivrel::calibration
