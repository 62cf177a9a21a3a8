/*
 * Turns measured rates into a delivery mode, by fixed bands for one rate and by the smaller summed
 * distance for several.
 */
#include "realtime/timing/physical_mode.h"

#include <cmath>

namespace kivrel {

std::optional<PhysicalMode> classify_physical_rate(double rate_hz) {
    if (rate_hz >= 70.0 && rate_hz <= 130.0) return PhysicalMode::hz100;
    if (rate_hz >= 170.0 && rate_hz <= 240.0) return PhysicalMode::hz200;
    return std::nullopt;
}

PhysicalMode nearest_physical_rate_mode(std::span<const double> rates_hz) {
    double distance_100 = 0.0;
    double distance_200 = 0.0;
    for (const double rate : rates_hz) {
        if (!std::isfinite(rate) || rate <= 0.0) continue;
        distance_100 += std::abs(rate - 100.0);
        distance_200 += std::abs(rate - 200.0);
    }
    // Rates of 100 and 180 sum to 80 against 120, giving 100 Hz; with no usable rate both sums
    // stay 0.
    return distance_200 < distance_100 ? PhysicalMode::hz200 : PhysicalMode::hz100;
}

}  // namespace kivrel
