// What the engine needs of a host's sensor sample.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "realtime/timing/side.h"
#include "support/time.h"

namespace kivrel {

/// Where and when a sample came in. What the host does not know is zero.
struct SampleFacts {
    Side side = Side::left;
    Instant arrival{};
    std::int64_t packet_index = 0;  ///< Consecutive for each sensor; unknown unless positive.
    double timestamp = 0.0;
    std::int64_t parsed_batch_size = 0;
    std::int64_t read_batch_index = 0;
    std::int64_t serial_read_size = 0;
    std::int64_t discarded_bytes_total = 0;
    std::int64_t resync_count_total = 0;
};

/// Whether `sample` is `previous` handed over again, as a reader that retries a frame does: the same packet number
/// and the same time stamp. A counter that starts again at the number it last sent gives a new time stamp, and a
/// sample without a number is never taken for a repeat.
inline bool repeats(const SampleFacts& sample, const SampleFacts& previous) {
    return sample.packet_index > 0 && sample.packet_index == previous.packet_index &&
           sample.timestamp == previous.timestamp;
}

/// Both calls may run the host's code and throw its exceptions.
class SensorSample {
public:
    virtual ~SensorSample() = default;

    /// Called once, when the sample reaches the engine.
    virtual SampleFacts facts() const = 0;

    /// The sensor's nine values. Called when the sample's batch is paired, under the engine's lock.
    virtual std::vector<double> as_vector() const = 0;
};

using SamplePtr = std::shared_ptr<const SensorSample>;

/// A sample inside the engine.
struct RawSample {
    SampleFacts facts;
    SamplePtr source;
    bool opens_burst = false;  ///< It came after a pause, as the first of a transport read.
};

}  // namespace kivrel
