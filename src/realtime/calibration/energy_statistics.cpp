/*
 * Turns captured energy samples into the figures that a group's thresholds are built from. Samples
 * are cut into unbroken runs of one target motion, each run is smoothed on its own, and the
 * smoothed values of all runs are pooled. The pool is sorted once, because the percentiles and the
 * peak are read from it by position. Peaks per motion are gathered before pooling loses track of
 * which run a value came from.
 */
#include "realtime/calibration/energy_statistics.h"

#include <fmt/format.h>

#include <cmath>
#include <numeric>

#include "support/errors.h"

namespace kivrel::calibration {
namespace {

struct Run {
    Direction motion;
    std::size_t start_index;
    std::vector<double> energies;
};

// Splits by motion as well as by gaps, so no window ever averages two motions. With forward and
// backward both targets, forward, forward, backward gives two runs, starting at 0 and 2.
std::vector<Run> target_runs(std::span<const EnergySample> samples, std::span<const Direction> targets) {
    std::vector<Run> runs;
    std::optional<Direction> running;
    for (std::size_t index = 0; index < samples.size(); ++index) {
        const auto& [output, energy] = samples[index];
        if (!output || std::ranges::find(targets, *output) == targets.end() || !valid_energy(energy)) {
            // Forgetting the motion makes the next usable sample open a new run, even if it has
            // the same motion as the last.
            running.reset();
            continue;
        }
        if (std::exchange(running, output) != output) runs.push_back({*output, index, {}});
        runs.back().energies.push_back(*energy);
    }
    return runs;
}

/// The mean of each full window; none for a run shorter than one. The sum is carried from window to window.
std::vector<double> trailing_means(std::span<const double> energies, std::size_t window) {
    if (energies.size() < window) return {};
    const auto first = energies.first(window);
    double sum = std::accumulate(first.begin(), first.end(), 0.0);
    std::vector means{sum / static_cast<double>(window)};
    for (std::size_t index = window; index < energies.size(); ++index) {
        // Slides the window by one: the new energy enters and the one `window` places back leaves,
        // so the cost does not grow with the window.
        sum += energies[index] - energies[index - window];
        means.push_back(sum / static_cast<double>(window));
    }
    return means;
}

}  // namespace

Smoothing::Smoothing(std::int64_t window_points, std::int64_t sample_rate_hz) {
    if (window_points < 1) throw ValueError("自动阈值平滑窗口点数必须大于 0");
    if (sample_rate_hz < 1) throw ValueError("自动阈值采样率必须大于 0");
    window_points_ = static_cast<std::size_t>(window_points);
    // Rounds up, so a fraction of a sample counts as a whole one. One second at 200 Hz asks for
    // 200 smoothed values.
    minimum_samples_ =
        static_cast<std::size_t>(std::ceil(min_effective_time.count() * static_cast<double>(sample_rate_hz)));
}

std::vector<SmoothedSegment> smoothed_target_segments(std::span<const EnergySample> samples,
                                                      std::span<const Direction> targets, std::size_t window_points) {
    if (window_points < 1) throw ValueError("自动阈值平滑窗口点数必须大于 0");
    std::vector<SmoothedSegment> segments;
    for (const Run& run : target_runs(samples, targets)) {
        std::vector<double> means = trailing_means(run.energies, window_points);
        // A mean belongs to the last sample of its window: a run that starts at 10 with a window
        // of 5 has its first mean at sample 14.
        if (!means.empty()) segments.push_back({run.motion, run.start_index + window_points - 1, std::move(means)});
    }
    return segments;
}

double linear_percentile(std::span<const double> sorted, double percentile) {
    if (sorted.empty()) throw ValueError("百分位数计算缺少有效样本");
    if (!std::isfinite(percentile) || percentile < 0.0 || percentile > 100.0) {
        throw ValueError("百分位数必须位于 0 到 100 之间");
    }
    // The rank is a position between 0 and size - 1 and may fall between two values. For five
    // values, percentile 80 gives rank 3.2, which is the value at index 3 plus 0.2 of the way to
    // index 4.
    const double rank = static_cast<double>(sorted.size() - 1) * percentile / 100.0;
    const double lower = sorted[static_cast<std::size_t>(std::floor(rank))];
    const double upper = sorted[static_cast<std::size_t>(std::ceil(rank))];
    return lower + (upper - lower) * (rank - std::floor(rank));
}

void MotionPeaks::observe(Direction motion, double peak) {
    // A linear search over a vector keeps the entries in order of first appearance.
    const auto known = std::ranges::find(entries, motion, &std::pair<Direction, double>::first);
    if (known == entries.end()) {
        entries.emplace_back(motion, peak);
    } else {
        known->second = std::max(known->second, peak);
    }
}

AutomaticThresholdResult calculate_automatic_thresholds(std::span<const EnergySample> samples, ThresholdGroup group,
                                                        const Smoothing& smoothing) {
    std::vector<double> pool;
    MotionPeaks peaks;
    for (const SmoothedSegment& segment :
         smoothed_target_segments(samples, directions_of(group), smoothing.window_points())) {
        pool.insert(pool.end(), segment.values.begin(), segment.values.end());
        peaks.observe(segment.label, std::ranges::max(segment.values));
    }
    if (pool.empty()) throw ValueError("目标标签没有足够的有效能量样本用于平滑");
    // Counts smoothed values, not samples. Each run loses window - 1 of them, so one run of 200
    // samples with a window of 5 leaves 196 and fails a minimum of 200.
    if (pool.size() < smoothing.minimum_samples()) {
        throw ValueError(fmt::format("有效平滑目标速度样本不足：{} / {}", pool.size(), smoothing.minimum_samples()));
    }
    std::ranges::sort(pool);  // A sum of finite energies can overflow, but never becomes NaN.
    if (!std::isfinite(pool.back())) throw ValueError("未找到有效运动能量峰值");

    const double percentile_80 = linear_percentile(pool, speed2_percentile);
    return {.direction = group,
            .smoothing_window_points = smoothing.window_points(),
            .smoothed_sample_count = pool.size(),
            .percentile_5_energy = linear_percentile(pool, range_low_percentile),
            .speed1_candidate = linear_percentile(pool, speed1_percentile),
            .percentile_80_energy = percentile_80,
            .percentile_95_energy = linear_percentile(pool, range_high_percentile),
            .peak_energy = pool.back(),
            .speed2_candidate = group == ThresholdGroup::forward ? std::optional(percentile_80) : std::nullopt,
            .observed_peak_by_label = std::move(peaks)};
}

double merged_lateral_energy_max(std::optional<double> left, std::optional<double> right) {
    // With neither side usable the result is 0.
    return std::max(valid_energy(left).value_or(0.0), valid_energy(right).value_or(0.0));
}

}  // namespace kivrel::calibration
