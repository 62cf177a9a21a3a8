// From the energies of a capture to the raw candidates for a group's thresholds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "realtime/calibration/record.h"

namespace kivrel::calibration {

inline constexpr std::int64_t default_sample_rate_hz = 200;
/// The smoothed values must cover this much.
inline constexpr Seconds min_effective_time{1.0};

inline constexpr double range_low_percentile = 5.0;
inline constexpr double speed1_percentile = 20.0;
inline constexpr double speed2_percentile = 80.0;
inline constexpr double range_high_percentile = 95.0;

/// The part of a record that thresholds are made from.
struct EnergySample {
    std::optional<Direction> output;
    std::optional<double> energy;
};

/// A checked request for thresholds.
class Smoothing {
public:
    /// Throws ValueError unless both are positive.
    Smoothing(std::int64_t window_points, std::int64_t sample_rate_hz);

    std::size_t window_points() const { return window_points_; }
    std::size_t minimum_samples() const { return minimum_samples_; }

private:
    std::size_t window_points_;
    std::size_t minimum_samples_;
};

/// The largest smoothed energy of each motion, in the order in which they first appeared.
struct MotionPeaks {
    std::vector<std::pair<Direction, double>> entries;

    void observe(Direction motion, double peak);
};

struct AutomaticThresholdResult {
    ThresholdGroup direction{};
    std::size_t smoothing_window_points = 0;
    std::size_t smoothed_sample_count = 0;
    double percentile_5_energy = 0.0;
    double speed1_candidate = 0.0;
    double percentile_80_energy = 0.0;
    double percentile_95_energy = 0.0;
    double peak_energy = 0.0;
    /// Only forward takes its speed 2 from the capture.
    std::optional<double> speed2_candidate;
    MotionPeaks observed_peak_by_label;
};

/// One unbroken run of a target motion, smoothed. Value k is the mean of the window that ends at sample
/// `source_start_index` + k.
struct SmoothedSegment {
    Direction label{};
    std::size_t source_start_index = 0;
    std::vector<double> values;
};

/// The runs of `targets` that fill at least one window, in order. Another output, an invalid energy or a change of
/// motion ends a run, and a shorter run is dropped. Throws ValueError for a window of 0.
std::vector<SmoothedSegment> smoothed_target_segments(std::span<const EnergySample> samples,
                                                      std::span<const Direction> targets, std::size_t window_points);

/// Interpolates between the closest ranks of values sorted ascending. Throws ValueError for no values, and for a
/// percentile outside 0 to 100.
double linear_percentile(std::span<const double> sorted, double percentile);

/// How far `high` lies above `low`; zero when it does not, or when either is NaN.
constexpr double spread(double low, double high) { return std::max(0.0, high - low); }

/// Smooths each unbroken run of one of the group's motions with a trailing mean, and takes percentiles of all runs
/// together. Another output or an invalid energy breaks a run. Throws ValueError when too little is left.
AutomaticThresholdResult calculate_automatic_thresholds(std::span<const EnergySample> samples, ThresholdGroup group,
                                                        const Smoothing& smoothing);

/// The lateral group's maximum, from those of a left and a right capture. One that is missing or not finite does
/// not count.
double merged_lateral_energy_max(std::optional<double> left, std::optional<double> right);

}  // namespace kivrel::calibration
