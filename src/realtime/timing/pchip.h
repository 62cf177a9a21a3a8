// Monotone cubic interpolation (PCHIP, with Fritsch-Carlson slopes) of four evenly spaced samples.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "realtime/timing/point.h"

namespace kivrel {

/// Into [-180, 180).
double wrap_degrees(double value);

/// The slopes at the four positions: harmonic means of the neighbouring deltas inside, flat at an extremum, and
/// three-point estimates at the ends, held back where they would overshoot.
std::array<double, 4> pchip_slopes(const std::array<double, 4>& y);

/// Which of the three intervals holds a position in [0, 3].
constexpr std::size_t pchip_interval(double position) { return position < 1.0 ? 0 : position < 2.0 ? 1 : 2; }

/// The curve through four values at the positions 0, 1, 2 and 3.
class PchipScalar {
public:
    PchipScalar() = default;
    explicit PchipScalar(const std::array<double, 4>& values);

    /// Never leaves the range of the two samples around `position`, which is clamped to [0, 3].
    double at(double position) const;

private:
    std::array<double, 4> values_{};
    std::array<double, 4> slopes_{};
};

/// The curves through four points. Angles take the short way across the seam at 180 degrees.
class PchipVector {
public:
    explicit PchipVector(const std::array<Point, 4>& points);

    Point at(double position) const;

private:
    std::array<PchipScalar, std::tuple_size_v<Point>> channels_;
};

/// `PchipVector` of the first four points, for points that come as the host holds them. Throws ValueError unless
/// there are four points and each has 18 values.
Point pchip_vector(std::span<const std::vector<double>> points, double position);

}  // namespace kivrel
