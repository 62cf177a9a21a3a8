// The two thresholds that cut energy into three bands, and the stick strength of each band.
//
// Settings and energies may be NaN, so throughout the mapping it matters which way round a comparison is written.
#pragma once

#include <cmath>

#include "realtime/mapping/energy.h"

namespace kivrel {

inline double finite_float(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

struct ThresholdConfig {
    Choice<EnergyMode> mode;
    double min_energy = 0.0;
    double max_energy = 0.0;
    double threshold_low = 0.0;
    double threshold_high = 0.0;

    bool is_valid() const {
        return mode.known() && 0.0 <= min_energy && min_energy <= threshold_low && threshold_low < threshold_high &&
               threshold_high <= max_energy;
    }
};

struct OutputStrengthConfig {
    double low = 0.2;
    double mid = 0.5;
    double high = 1.0;

    bool is_valid() const { return 0.0 <= low && low <= mid && mid <= high && high <= 1.0; }
};

/// An energy on a threshold belongs to the band above it, and NaN to the highest.
inline double strength_for_energy(double energy, const ThresholdConfig& config, const OutputStrengthConfig& output) {
    if (energy < config.threshold_low) return output.low;
    if (energy < config.threshold_high) return output.mid;
    return output.high;
}

}  // namespace kivrel
