/*
 * Joins the samples of both sides by index into points, and stretches batches of four to eight
 * with a curve through the measured points. Both paths start in `actual_points`, which checks each
 * sensor vector before its values enter a point. Measured points keep `interpolation` empty, which
 * is how later code tells them from computed ones.
 */
#include "realtime/timing/resampler.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "realtime/timing/pchip.h"
#include "support/errors.h"

namespace kivrel {
namespace {

template <std::size_t count>
std::array<ResampledPoint, count> actual_points(const PerSide<PhysicalBatch>& batches, const Pairing& pairing) {
    std::array<ResampledPoint, count> points;
    for (std::size_t index = 0; index < count; ++index) {
        // A batch shorter than `count` makes `at` throw instead of being read past its end.
        const RawSample& left = batches.left.samples.at(index);
        const RawSample& right = batches.right.samples.at(index);
        points[index] = {.pairing = pairing, .samples = {left.facts, right.facts}, .sample_index = index};
        // The copy returns the position after the nine left values, where the right ones begin.
        const auto right_half =
            std::ranges::copy(validated_sensor_vector(left.source->as_vector()), points[index].point.begin()).out;
        std::ranges::copy(validated_sensor_vector(right.source->as_vector()), right_half);
    }
    return points;
}

ResampledPoint pchip_interpolated_point(const std::array<ResampledPoint, 4>& actual, const PchipVector& curves,
                                        double position) {
    const std::size_t interval = pchip_interval(position);
    const double t = position - static_cast<double>(interval);
    const ResampledPoint& previous = actual[interval];
    const ResampledPoint& following = actual[interval + 1];

    // Starting from the following point brings along its pairing and facts, so `facts.timestamp`
    // below still holds the following stamp when it is blended. At position 9/7 in interval 1, `t`
    // is 2/7 and the stamp is 5/7 of the previous plus 2/7 of the following.
    ResampledPoint result = following;
    result.point = curves.at(position);
    for (const Side side : both_sides) {
        SampleFacts& facts = result.samples[side];
        facts.timestamp = (1.0 - t) * previous.samples[side].timestamp + facts.timestamp * t;
        // The value rests on both neighbours, so it counts as arrived only with the later one.
        facts.arrival = std::max(previous.samples[side].arrival, facts.arrival);
    }
    result.interpolation = {.source_position = position,
                            .interval = interval,
                            .interval_packets = {previous.packet_index(), following.packet_index()},
                            .batch_packets = {actual.front().packet_index(), actual.back().packet_index()}};
    return result;
}

}  // namespace

std::vector<double> validated_sensor_vector(std::vector<double> values) {
    if (values.size() != sensor_channels) {
        throw ValueError(fmt::format("单侧实时传感器点必须为9维，实际为{}维", values.size()));
    }
    if (!std::ranges::all_of(values, [](double value) { return std::isfinite(value); })) {
        throw ValueError("实时传感器点包含 NaN 或 Inf");
    }
    return values;
}

ResampledPoints resample(const PerSide<PhysicalBatch>& batches, const Pairing& pairing) {
    if (pairing.mode == PhysicalMode::hz200) return actual_points<resampled_batch_points>(batches, pairing);
    return resample_four_point_batch(actual_points<4>(batches, pairing));
}

ResampledPoints resample_four_point_batch(const std::array<ResampledPoint, 4>& actual) {
    const PchipVector curves({actual[0].point, actual[1].point, actual[2].point, actual[3].point});
    ResampledPoints points;
    points.front() = actual.front();
    // Four points span positions 0 to 3, which seven equal steps divide: `k` = 1 gives 3/7 and `k`
    // = 6 gives 18/7. The ends are copied, so they stay exactly as measured.
    for (std::size_t k = 1; k + 1 < points.size(); ++k) {
        points[k] = pchip_interpolated_point(actual, curves, static_cast<double>(k) * 3.0 / 7.0);
    }
    points.back() = actual.back();
    return points;
}

}  // namespace kivrel
