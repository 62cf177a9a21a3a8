// Turns a left and a right batch into eight points.
#pragma once

#include <array>
#include <vector>

#include "realtime/timing/records.h"

namespace kivrel {

/// One sensor's values, unless they are not nine finite numbers: then throws ValueError.
std::vector<double> validated_sensor_vector(std::vector<double> values);

/// Eight measured points stay as they are; four are resampled. Both batches have the size of `pairing.mode`.
/// Throws ValueError for a sample that is not nine finite numbers, and whatever `as_vector` throws.
ResampledPoints resample(const PerSide<PhysicalBatch>& batches, const Pairing& pairing);

/// The first and the last point, and six evenly spaced ones between them.
ResampledPoints resample_four_point_batch(const std::array<ResampledPoint, 4>& actual);

}  // namespace kivrel
