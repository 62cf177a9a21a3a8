/*
 * Fits a cubic through four samples one step apart and evaluates it between the first and the
 * last. The slopes are worked out once, when a curve is built, so later reads of the same window
 * cost only the polynomial. Point curves unwrap their angle channels before the fit and wrap each
 * result afterwards; neither step works without the other. `pchip_vector` builds its curves anew
 * on each call.
 */
#include "realtime/timing/pchip.h"

#include <algorithm>
#include <cmath>

#include "support/errors.h"

namespace kivrel {
namespace {

using Window = std::array<double, 4>;

/// The harmonic mean of the neighbouring deltas; flat at an extremum.
double interior(double left, double right) { return left * right <= 0.0 ? 0.0 : 2.0 * left * right / (left + right); }

/// The three-point estimate, held back where it would overshoot.
double endpoint(double primary, double adjacent) {
    const double slope = (3.0 * primary - adjacent) * 0.5;
    // Deltas of 1 then 5 give -1, against the end's own direction, so the end goes flat; 1 then -5
    // give 4, held to 3.
    if (slope * primary <= 0.0) return 0.0;
    if (primary * adjacent < 0.0 && std::abs(slope) > 3.0 * std::abs(primary)) return 3.0 * primary;
    return slope;
}

// Adds up short-way steps: 170, -170, -160, -150 becomes 170, 190, 200, 210, so the fit sees no
// jump of 340 degrees.
Window unwrapped(const Window& angles) {
    Window result = angles;
    for (std::size_t k = 1; k < result.size(); ++k) result[k] = result[k - 1] + wrap_degrees(angles[k] - angles[k - 1]);
    return result;
}

}  // namespace

Window pchip_slopes(const Window& y) {
    const double d0 = y[1] - y[0];
    const double d1 = y[2] - y[1];
    const double d2 = y[3] - y[2];
    return {endpoint(d0, d1), interior(d0, d1), interior(d1, d2), endpoint(d2, d1)};
}

double wrap_degrees(double value) {
    // `fmod` keeps the sign of its dividend: -190 leaves -10, which becomes 350 and then 170.
    const double remainder = std::fmod(value + 180.0, 360.0);
    const double wrapped = (remainder < 0.0 ? remainder + 360.0 : remainder) - 180.0;
    return wrapped == 180.0 ? -180.0 : wrapped;  // A tiny negative remainder plus 360 rounds to 360.
}

PchipScalar::PchipScalar(const Window& values) : values_(values), slopes_(pchip_slopes(values)) {}

double PchipScalar::at(double position) const {
    // Negated so that a NaN position also ends here and never reaches the interval choice.
    if (!(position < 3.0)) return values_.back();
    if (position <= 0.0) return values_.front();

    const std::size_t i = pchip_interval(position);
    const double t = position - static_cast<double>(i);
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double value = (2.0 * t3 - 3.0 * t2 + 1.0) * values_[i] + (t3 - 2.0 * t2 + t) * slopes_[i] +
                         (-2.0 * t3 + 3.0 * t2) * values_[i + 1] + (t3 - t2) * slopes_[i + 1];

    // Not std::clamp, which would let through the NaN that overflowing slopes make.
    const auto [low, high] = std::minmax(values_[i], values_[i + 1]);
    // A NaN fails the comparison inside `std::min`, which then returns its first argument, `high`;
    // swapping the arguments would let it out.
    return std::max(low, std::min(high, value));
}

PchipVector::PchipVector(const std::array<Point, 4>& points) {
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        const Window samples{points[0][c], points[1][c], points[2][c], points[3][c]};
        channels_[c] = PchipScalar(is_angle_channel(c) ? unwrapped(samples) : samples);
    }
}

Point PchipVector::at(double position) const {
    Point point{};
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        const double value = channels_[c].at(position);
        point[c] = is_angle_channel(c) ? wrap_degrees(value) : value;
    }
    return point;
}

Point pchip_vector(std::span<const std::vector<double>> points, double position) {
    const bool four_full_points = points.size() >= 4 && std::ranges::all_of(points, [](const auto& values) {
                                      return values.size() == std::tuple_size_v<Point>;
                                  });
    // Points past the fourth go unused, yet a wrong length in one of them still throws.
    if (!four_full_points) throw ValueError("实时PCHIP插值要求四个18维原始传感器点");
    std::array<Point, 4> window{};
    for (std::size_t k = 0; k < window.size(); ++k) std::ranges::copy(points[k], window[k].begin());
    return PchipVector(window).at(position);
}

}  // namespace kivrel
