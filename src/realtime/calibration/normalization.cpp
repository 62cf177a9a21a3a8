/*
 * Fits raw speed candidates between a group's minimum and maximum, keeping a required gap between
 * the two speeds. The limits are checked first, then gathered into a `Room` that both placement
 * methods work in. Forward places both speeds from the capture, while the other groups keep their
 * speed 2 and move only speed 1. When the room is too small, the result is a ValueError, not a
 * squeezed gap.
 */
#include "realtime/calibration/normalization.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "realtime/calibration/grid.h"
#include "support/errors.h"

namespace kivrel::calibration {
namespace {

/// The bounds within which the two speeds are placed.
struct Room {
    double step;
    /// The lowest allowed speed 1.
    double low_floor;
    double maximum;
    double gap;

    bool fits_below(double upper) const { return upper >= low_floor + gap; }
};

struct Placement {
    double speed1;
    double speed2;
    double maximum;
    bool corrected;
};

// The relative part serves ordinary values and the absolute part values near zero, so rounding
// noise does not count as a correction.
bool is_close(double a, double b) {
    return std::abs(a - b) <= std::max(1e-9 * std::max(std::abs(a), std::abs(b)), 1e-12);
}

double lowered_forward_speed1(double speed1, const Room& room) {
    // Compares whole steps, so noise in the doubles cannot tip the trigger. With step 0.001 and
    // floor 0.021, a speed of 0.026 is 5 steps up and drops to 0.022, while 0.025 is 4 steps up
    // and stays.
    const double floor_steps = std::round(room.low_floor / room.step);
    if (std::round(speed1 / room.step) - floor_steps < forward_speed1_trigger_steps) return speed1;
    return without_noise((floor_steps + forward_speed1_offset_steps) * room.step);
}

Placement place_below_existing_speed2(const Room& room, double wanted_speed1, double existing_speed2) {
    const double speed2 = finite_nonnegative_value(existing_speed2, "现有速度2");
    if (!room.fits_below(speed2)) throw ValueError("现有速度2与最小速度之间无法容纳自动阈值要求的最小间隔");
    // The present speed 2 is fixed here, so the maximum rises to take it in if needed and speed 1
    // gives way below it.
    const double maximum = std::max(room.maximum, ceil_to_step(speed2, room.step));
    const double speed1 = clamp_threshold(wanted_speed1, room.low_floor, speed2 - room.gap);
    return {speed1, speed2, maximum, !is_close(speed1, wanted_speed1)};
}

Placement place_both(const Room& room, double wanted_speed1, std::optional<double> speed2_candidate,
                     std::optional<double> sprint_threshold) {
    if (!speed2_candidate) throw ValueError("前进自动阈值结果缺少速度2候选");
    const double upper =
        sprint_threshold ? std::min(room.maximum, finite_nonnegative_value(*sprint_threshold, "速度3")) : room.maximum;
    if (!room.fits_below(upper)) throw ValueError("最小速度、最大速度和速度3之间无法容纳自动阈值要求的最小间隔");
    // Speed 1 is settled first because the lower bound of speed 2 is built on it.
    const double speed1 =
        clamp_threshold(lowered_forward_speed1(wanted_speed1, room), room.low_floor, upper - room.gap);
    const double wanted_speed2 = round_to_step(*speed2_candidate, room.step);
    const double speed2 = clamp_threshold(wanted_speed2, speed1 + room.gap, upper);
    // Compared with the speed 1 wanted before lowering, so a lowered speed 1 is reported as
    // corrected too.
    return {speed1, speed2, room.maximum, !is_close(speed1, wanted_speed1) || !is_close(speed2, wanted_speed2)};
}

}  // namespace

double finite_nonnegative_value(double value, std::string_view label) {
    if (!std::isfinite(value) || value < 0.0) throw ValueError(fmt::format("{}必须是非负有限数", label));
    return value;
}

double clamp_threshold(double value, double minimum, double maximum) {
    if (minimum > maximum) throw ValueError("阈值合法区间为空");
    return std::clamp(value, minimum, maximum);
}

NormalizedAutomaticThresholds normalize_automatic_thresholds(const ThresholdCandidates& candidates,
                                                             const ThresholdLimits& limits, double step) {
    const double minimum = finite_nonnegative_value(limits.minimum, "最小速度");
    const double present_maximum = finite_nonnegative_value(limits.maximum, "当前最大速度");
    if (!std::isfinite(step) || step <= 0.0) throw ValueError("阈值最小间隔必须是正有限数");

    // The maximum can grow to the captured peak but never falls below the present one. The gap
    // follows the captured range once that is wide enough: a range of 0.2 asks for 0.05, while 0.1
    // would give 0.025 and gets 0.03.
    const Room room{.step = step,
                    .low_floor = ceil_to_step(minimum + step, step),
                    .maximum = ceil_to_step(std::max(present_maximum, candidates.peak_energy), step),
                    .gap = ceil_to_step(std::max(min_absolute_gap, candidates.robust_range * range_gap_ratio), step)};
    const double wanted_speed1 = round_to_step(candidates.speed1, step);
    const Placement placed = candidates.group == ThresholdGroup::forward
                                 ? place_both(room, wanted_speed1, candidates.speed2, limits.sprint_threshold)
                                 : place_below_existing_speed2(room, wanted_speed1, limits.speed2);
    return {.direction = candidates.group,
            .minimum = minimum,
            .maximum = without_noise(placed.maximum),
            .speed1 = without_noise(placed.speed1),
            .speed2 = without_noise(placed.speed2),
            .required_gap = room.gap,
            .corrected = placed.corrected};
}

}  // namespace kivrel::calibration
