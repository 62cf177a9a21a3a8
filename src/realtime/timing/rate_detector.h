// Measures how many samples a sensor delivers per second.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "realtime/timing/physical_mode.h"
#include "support/time.h"

namespace kivrel {

struct RateSnapshot {
    double rate_hz = 0.0;
    std::optional<PhysicalMode> mode;
    Seconds elapsed{};
    std::int64_t packet_count = 0;
    bool ready = false;
    bool failed = false;  ///< Part of the record; a detector cannot fail.
};

/// The window always keeps its two newest arrivals, so a silent sensor goes on showing the rate of its last
/// interval. Noticing the silence is the engine's job.
class PhysicalRateDetector {
public:
    RateSnapshot observe(Instant arrival);

    /// Also forgets the arrivals that have left the window by `now`.
    RateSnapshot snapshot(Instant now);

    bool ready() const { return packet_count_ >= 2; }
    void reset() { *this = {}; }

private:
    void trim(Instant now);

    std::deque<Instant> arrivals_;
    std::int64_t packet_count_ = 0;
};

}  // namespace kivrel
