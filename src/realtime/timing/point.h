// The 18 values that describe one moment of both sensors.
#pragma once

#include <array>
#include <cstddef>

namespace kivrel {

/// Of one sensor: three accelerations, three further channels, then roll, pitch and yaw in degrees.
inline constexpr std::size_t sensor_channels = 9;

/// The left sensor's channels, then the right sensor's.
using Point = std::array<double, 2 * sensor_channels>;

constexpr bool is_angle_channel(std::size_t channel) { return channel % sensor_channels >= 6; }

}  // namespace kivrel
