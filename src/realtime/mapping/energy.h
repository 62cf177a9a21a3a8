// How hard the wearer moves: the change of acceleration from point to point, so that a steady pose has no energy.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "realtime/timing/point.h"
#include "realtime/timing/side.h"
#include "support/choice.h"
#include "support/enum_map.h"

namespace kivrel {

enum class EnergyMode { magnitude_mean, square_mean, max_foot_magnitude };

constexpr auto names(EnergyMode) {
    return std::to_array<std::string_view>({"magnitude_mean", "square_mean", "max_foot_magnitude"});
}

constexpr std::string_view display_text(EnergyMode mode) {
    return EnumMap<EnergyMode, std::string_view>{{"加速度模长均值", "加速度平方均值", "左右脚分别取最大"}}[mode];
}

/// The axes in which accelerations are compared, named as the models' feature modes: the sensor's own, or levelled.
enum class AccelerationFrame { raw_imu, horizontal_calibrated };

constexpr auto names(AccelerationFrame) {
    return std::to_array<std::string_view>({"raw_imu", "horizontal_calibrated"});
}

/// The change of one sensor's acceleration from a point to the next.
struct AccelerationStep {
    float x;
    float y;
    float z;
};

/// Each sensor's steps through the window, in single precision. Nothing for fewer than two points, whatever the
/// mode; with more, an unknown mode is a ValueError.
std::optional<PerSide<std::vector<AccelerationStep>>> acceleration_differences(
    std::span<const Point> window, const Choice<AccelerationFrame>& feature_mode);

/// Computed in single precision, as the models see the points. Fewer than two points have no energy, whatever
/// the modes; with more, an unknown mode is a ValueError.
double calculate_window_energy(std::span<const Point> window, const Choice<EnergyMode>& mode,
                               const Choice<AccelerationFrame>& feature_mode);

/// The energy that drives the stick.
inline double calculate_accel_joystick_energy(std::span<const Point> window,
                                              const Choice<AccelerationFrame>& feature_mode) {
    return calculate_window_energy(window, EnergyMode::magnitude_mean, feature_mode);
}

}  // namespace kivrel
