/*
 * Puts values on a grid of evenly spaced steps and cleans up the binary noise this leaves.
 * Rounding goes through decimal text and back, so equal grid points become equal doubles.
 */
#include "realtime/calibration/grid.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "support/errors.h"
#include "support/numbers.h"

namespace kivrel::calibration {
namespace {

double grid_point(double steps, double step) {
    if (std::isnan(steps)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(steps)) throw OverflowError("cannot convert float infinity to integer");
    return steps == 0.0 ? 0.0 : without_noise(steps * step);  // Never a negative zero.
}

}  // namespace

double round_decimals(double value, int places) {
    return std::isfinite(value) ? nearest_double(fmt::format("{:.{}f}", value, places)) : value;
}

double without_noise(double value) { return round_decimals(value, 12); }

// The small allowance keeps a quotient that lands a hair above 51 through division error from
// becoming 52.
double ceil_to_step(double value, double step) { return grid_point(std::ceil(value / step - 1e-12), step); }

double round_to_step(double value, double step) { return grid_point(std::floor(value / step + 0.5), step); }

DisplayedThresholds snap_to_display_grid(double minimum, const DisplayedThresholds& stored) {
    const double base = minimum > 0.0 ? minimum : 0.0;
    if (stored.maximum <= base) return stored;
    const double low_floor = ceil_to_step(base + threshold_step);
    // Room for low and high is made first, then each is fitted into it. Minimum 0.02 with stored
    // maximum 0.0204, low 0.5 and high 0.01 gives low floor 0.021, maximum 0.022, low 0.021 and
    // high 0.022.
    const double maximum = std::max(round_to_step(stored.maximum), low_floor + threshold_step);
    const double low = std::max(low_floor, std::min(round_to_step(stored.low), maximum - threshold_step));
    const double high = std::max(low + threshold_step, std::min(round_to_step(stored.high), maximum));
    return {without_noise(maximum), without_noise(low), without_noise(high)};
}

std::optional<DisplayedThresholds> rewritten_for_display(double minimum, const DisplayedThresholds& stored) {
    const DisplayedThresholds snapped = snap_to_display_grid(minimum, stored);
    if (snapped.maximum <= minimum) return std::nullopt;
    return snapped;
}

}  // namespace kivrel::calibration
