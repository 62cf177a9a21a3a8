// The grid on which thresholds lie, so that what the user sees is what is stored.
#pragma once

#include <optional>

namespace kivrel::calibration {

inline constexpr double threshold_step = 0.001;

/// `round(value, places)`: rounds the exact value in decimal, which scaling by a power of ten would not.
double round_decimals(double value, int places);

/// To 12 decimal places, which makes 51 × 0.001 the very double that "0.051" is read as.
double without_noise(double value);

/// The smallest multiple of `step` not below `value`, forgiving the error of the division. Both roundings throw
/// ValueError for NaN and OverflowError for an infinity.
double ceil_to_step(double value, double step = threshold_step);

/// The nearest multiple; halves go up.
double round_to_step(double value, double step = threshold_step);

/// What the settings page shows of one group, beside its minimum.
struct DisplayedThresholds {
    double maximum = 0.0;
    double low = 0.0;
    double high = 0.0;
};

/// On the grid, with minimum < low < high ≤ maximum. A group whose maximum is not above its minimum has not been
/// calibrated, and comes back as it is.
DisplayedThresholds snap_to_display_grid(double minimum, const DisplayedThresholds& stored);

/// What a group's stored values become; nothing when the snapped maximum is not above the minimum as stored,
/// for then the group is left as it is.
std::optional<DisplayedThresholds> rewritten_for_display(double minimum, const DisplayedThresholds& stored);

}  // namespace kivrel::calibration
