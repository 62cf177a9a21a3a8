// What travels through the timing engine and out of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "realtime/timing/constants.h"
#include "realtime/timing/physical_mode.h"
#include "realtime/timing/point.h"
#include "realtime/timing/sample.h"
#include "realtime/timing/side.h"
#include "support/time.h"

namespace kivrel {

struct TimingStatus {
    bool ready = false;
    bool failed = false;
    std::optional<PhysicalMode> mode;
    double left_rate_hz = 0.0;
    double right_rate_hz = 0.0;
    std::string message;
};

struct ArrivalSpan {
    Instant start;
    Instant end;

    Instant center() const { return start + (end - start) / 2; }
};

/// One side's samples, cut into one moment's batch (see `Pairer::form_batches`).
struct PhysicalBatch {
    Side side = Side::left;
    std::int64_t sequence = 0;  ///< The side's running count of moments, including those its packet numbers show lost.
    std::vector<RawSample> samples;
    ArrivalSpan arrival;
    bool source_sequence_gap = false;  ///< Packets were lost inside this batch or just before it.
    bool bunched = false;              ///< It came much sooner after its side's batch before it than a read interval.
};

/// Which two batches made a pair.
struct Pairing {
    std::int64_t sequence = 0;  ///< From 1 in each stream.
    PhysicalMode mode = PhysicalMode::hz100;
    PerSide<std::int64_t> batch_sequence;
    PerSide<ArrivalSpan> arrival;
    bool source_sequence_gap = false;  ///< Data was lost before this pair.

    Nanoseconds center_delta() const { return arrival.left.center() - arrival.right.center(); }
    Instant latest_arrival() const { return std::max(arrival.left.end, arrival.right.end); }
};

/// The packet indexes of both sides at the two ends of a stretch.
struct PacketSpan {
    PerSide<std::int64_t> first;
    PerSide<std::int64_t> last;
};

/// Where between the measured points an interpolated one lies.
struct Interpolation {
    double source_position = 0.0;
    std::size_t interval = 0;
    PacketSpan interval_packets;
    PacketSpan batch_packets;
};

struct ResampledPoint {
    Point point{};
    Pairing pairing;
    /// An interpolated point has those of the following measured point, with its own time stamps and arrivals.
    PerSide<SampleFacts> samples;
    std::size_t sample_index = 0;  ///< Of a measured point, within its batch.
    std::optional<Interpolation> interpolation;

    PerSide<std::int64_t> packet_index() const { return {samples.left.packet_index, samples.right.packet_index}; }
    Instant source_arrival() const { return std::max(samples.left.arrival, samples.right.arrival); }
};

using ResampledPoints = std::array<ResampledPoint, resampled_batch_points>;

struct PairedResampledBatch {
    Pairing pairing;
    Instant paired_arrival;  ///< The latest arrival, but no earlier than the start of the stream.
    ResampledPoints points;
};

/// A batch never changes, so the model queue and every fast view share it.
using BatchPtr = std::shared_ptr<const PairedResampledBatch>;

/// The newest batches since the last loss, oldest first. Never empty.
struct FastMappingUpdate {
    std::vector<BatchPtr> paired_batches;
};

/// The model queue's fill, and what has befallen it in this stream.
struct BufferState {
    std::size_t points = 0;
    std::size_t batches = 0;
    std::size_t batch_drops = 0;
    std::size_t underflows = 0;
    std::size_t rebuffers = 0;
};

/// One model input.
struct LogicalPoint {
    ResampledPoint source;
    std::int64_t logical_tick = 0;
    Instant due;
    Instant released;
    Seconds wall_time{};
    bool follows_dropped_batch = false;
    BufferState buffer;  ///< Once this point has left it.

    Nanoseconds logical_time() const { return logical_tick * logical_interval; }
    bool follows_gap() const { return source.pairing.source_sequence_gap || follows_dropped_batch; }
};

}  // namespace kivrel
