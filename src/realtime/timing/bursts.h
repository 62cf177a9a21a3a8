// Learns from the pauses between samples how many a sensor sends at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "realtime/timing/physical_mode.h"
#include "realtime/timing/side.h"
#include "support/time.h"

namespace kivrel {

/// Groups one side's arrivals into bursts, each one transport read: they tell the mode, and where a read ends. Only the
/// bursts of the last few seconds count, so that what a sensor did long ago, or in an earlier stream, does not outvote
/// what it does now.
class BurstAssembler {
public:
    /// The length of the burst that this arrival ends, if it comes after a pause.
    std::optional<std::int64_t> observe(Instant arrival);

    /// Whether the arrival last observed began the open burst.
    bool opened_by_last() const { return open_length_ == 1; }

    /// The length of the open burst, if it has been idle for `boundary` and so ends now.
    std::optional<std::int64_t> finalize_if_idle(Instant now, Nanoseconds boundary);

    void discard_open_burst() { open_length_ = 0; }

    /// The most frequent recent length, the smaller on a tie; zero before the first burst has ended.
    std::int64_t common_burst_size() const;

    /// Whether bursts of `length` have ended recently, and no other length has ended more often.
    bool is_usual_length(std::int64_t length) const;

    /// The mode that reads of `length` samples show: that of their batch size, unless the pace of the recent bursts
    /// names the other mode. Reads of 4 that bring eight samples every 39 ms are an 8-sample sensor's reads reaching
    /// the host in pieces, and reads of 8 that bring four samples every 39 ms are a 4-sample sensor's handed over two
    /// at a time. Until the recent bursts span two read intervals there is no pace, and the length alone decides.
    /// Nothing for a length that is no batch size.
    std::optional<PhysicalMode> mode_of_reads(std::int64_t length) const;

private:
    struct Burst {
        Instant start;
        std::int64_t length = 0;
    };

    std::int64_t finalize();
    std::optional<PhysicalMode> paced_mode() const;

    std::int64_t open_length_ = 0;
    Instant open_start_;
    Instant last_arrival_;
    std::deque<Burst> recent_;  ///< The ended bursts that began within the window of the newest, oldest first.
    std::map<std::int64_t, std::int64_t> recent_lengths_;  ///< How many of `recent_` have each length.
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
