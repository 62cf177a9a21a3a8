// Learns from the pauses between samples how many a sensor sends at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "realtime/timing/physical_mode.h"
#include "realtime/timing/side.h"
#include "support/time.h"

namespace kivrel {

/// Groups one side's arrivals into bursts, each one transport read: they tell the mode, and where a read ends.
class BurstAssembler {
public:
    /// The length of the burst that this arrival ends, if it comes after a pause.
    std::optional<std::int64_t> observe(Instant arrival);

    /// Whether the arrival last observed began the open burst.
    bool opened_by_last() const { return open_length_ == 1; }

    /// The length of the open burst, if it has been idle for `boundary` and so ends now.
    std::optional<std::int64_t> finalize_if_idle(Instant now, Nanoseconds boundary);

    void discard_open_burst() { open_length_ = 0; }

    /// The most frequent length, the smaller on a tie; zero before the first burst has ended.
    std::int64_t common_burst_size() const;

    /// Whether bursts of `length` have ended, and no other length has ended more often.
    bool is_usual_length(std::int64_t length) const;

private:
    std::int64_t finalize();

    std::int64_t open_length_ = 0;
    Instant last_arrival_;
    std::map<std::int64_t, std::int64_t> size_histogram_;
};

/// Each side's detected mode, and the mode that is locked for good once they agree.
class ModeLock {
public:
    /// Replaces the side's earlier detection. No mode, or a lock already made, changes nothing.
    void detect(Side side, std::optional<PhysicalMode> mode);

    std::optional<PhysicalMode> detected(Side side) const { return detected_[side]; }
    std::optional<PhysicalMode> locked() const {
        return detected_.left == detected_.right ? detected_.left : std::nullopt;
    }

private:
    PerSide<std::optional<PhysicalMode>> detected_;
};

}  // namespace kivrel
