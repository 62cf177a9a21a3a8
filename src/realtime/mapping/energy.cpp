/*
 * Reduces a window of points to the steps of acceleration between neighbours, for each sensor, and
 * averages those steps into one energy. Both public functions first ask usable_frame, which
 * settles short windows and unknown frames, so that for_each_step can count on two points and a
 * known frame. From there each point goes through acceleration, which picks the sensor's channels
 * and levels them if asked. Sums are kept in float; only the rotation works in double.
 */
#include "realtime/mapping/energy.h"

#include <fmt/format.h>

#include <cmath>
#include <numbers>

#include "support/errors.h"

namespace kivrel {
namespace {

struct Acceleration {
    float x;
    float y;
    float z;
};

AccelerationStep step_between(const Acceleration& from, const Acceleration& to) {
    return {to.x - from.x, to.y - from.y, to.z - from.z};
}

float squared_magnitude(const AccelerationStep& step) { return step.x * step.x + step.y * step.y + step.z * step.z; }

/// Turns a vector within one plane.
class Rotation {
public:
    // Takes degrees, as the points carry them, while std::sin and std::cos want radians.
    explicit Rotation(double degrees)
        : sine_(std::sin(degrees * radians_per_degree)), cosine_(std::cos(degrees * radians_per_degree)) {}

    // Returns across first, then up. A positive angle turns up towards across: at 90 degrees {0,
    // 1} becomes {1, 0}.
    std::array<double, 2> operator()(double across, double up) const {
        return {up * sine_ + across * cosine_, up * cosine_ - across * sine_};
    }

private:
    static constexpr double radians_per_degree = std::numbers::pi / 180.0;

    double sine_;
    double cosine_;
};

/// Undoes the roll and then the pitch, in double precision.
Acceleration levelled(const Acceleration& measured, float roll, float pitch) {
    // The order matters, since the pitch is undone on the z that the roll leaves behind. With roll
    // 90 and pitch 0, a reading of (0, 1, 0) comes out as (0, 0, 1).
    const auto [y, unrolled_z] = Rotation(-roll)(measured.y, measured.z);
    const auto [x, z] = Rotation(-pitch)(measured.x, unrolled_z);
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

// A point holds the left sensor's channels and then the right's, so the right starts at
// sensor_channels. Of each sensor, channels 0 to 2 are the acceleration, 6 the roll and 7 the
// pitch.
Acceleration acceleration(const Point& point, Side side, AccelerationFrame frame) {
    const std::size_t first = side == Side::left ? 0 : sensor_channels;
    const auto channel = [&](std::size_t index) { return static_cast<float>(point[first + index]); };
    const Acceleration measured{channel(0), channel(1), channel(2)};
    return frame == AccelerationFrame::raw_imu ? measured : levelled(measured, channel(6), channel(7));
}

/// Means over one sensor's steps from point to point.
struct MeanChange {
    float magnitude;
    float squared_magnitude;
};

/// Hands each step from one point to the next to `visit`, oldest first. The window has two points at least.
void for_each_step(std::span<const Point> window, Side side, AccelerationFrame frame, auto visit) {
    // Each point is converted once and carried over as the start of the next step, which spares a
    // second levelling.
    Acceleration previous = acceleration(window.front(), side, frame);
    for (const Point& point : window.subspan(1)) {
        const Acceleration current = acceleration(point, side, frame);
        visit(step_between(previous, current));
        previous = current;
    }
}

// Keeps both means, as one cannot be had from the other: steps of length 3 and 4 give a magnitude
// of 3.5 and a squared magnitude of 12.5, not 12.25.
MeanChange mean_change(std::span<const Point> window, Side side, AccelerationFrame frame) {
    float magnitudes = 0.0F;
    float squares = 0.0F;
    for_each_step(window, side, frame, [&](const AccelerationStep& step) {
        const float square = squared_magnitude(step);
        magnitudes += std::sqrt(square);
        squares += square;
    });
    // One step fewer than points; usable_frame has ruled out a divisor of zero.
    const auto steps = static_cast<float>(window.size() - 1);
    return {magnitudes / steps, squares / steps};
}

/// Fewer than two points have no steps, whatever the mode; with more, an unknown mode is a ValueError.
std::optional<AccelerationFrame> usable_frame(std::span<const Point> window,
                                              const Choice<AccelerationFrame>& feature_mode) {
    if (window.size() < 2) return std::nullopt;
    if (!feature_mode.known()) throw ValueError(fmt::format("不支持的特征模式: {}", feature_mode.text()));
    return feature_mode.known();
}

}  // namespace

std::optional<PerSide<std::vector<AccelerationStep>>> acceleration_differences(
    std::span<const Point> window, const Choice<AccelerationFrame>& feature_mode) {
    const std::optional<AccelerationFrame> frame = usable_frame(window, feature_mode);
    if (!frame) return std::nullopt;
    return per_side([&](Side side) {
        std::vector<AccelerationStep> steps;
        steps.reserve(window.size() - 1);
        for_each_step(window, side, *frame, [&](const AccelerationStep& step) { steps.push_back(step); });
        return steps;
    });
}

double calculate_window_energy(std::span<const Point> window, const Choice<EnergyMode>& mode,
                               const Choice<AccelerationFrame>& feature_mode) {
    const std::optional<AccelerationFrame> frame = usable_frame(window, feature_mode);
    if (!frame) return 0.0;

    const auto [left, right] = per_side([&](Side side) { return mean_change(window, side, *frame); });
    if (mode == EnergyMode::magnitude_mean) return (left.magnitude + right.magnitude) / 2.0F;
    // Each squared magnitude sums three axes, so dividing both feet's sum by six gives the mean
    // per axis and foot: 12 and 6 make 3.
    if (mode == EnergyMode::square_mean) return (left.squared_magnitude + right.squared_magnitude) / 6.0F;
    if (mode == EnergyMode::max_foot_magnitude) {
        // Written so that a NaN on the right yields the left value, while a NaN on the left is
        // passed on.
        return right.magnitude > left.magnitude ? right.magnitude : left.magnitude;
    }
    // An unknown mode equals none of the three above and ends here, but only for windows long
    // enough to have steps.
    throw ValueError(fmt::format("未知能量算法: {}", mode.text()));
}

}  // namespace kivrel
