// Two sensors in, one steady 200 Hz stream out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "realtime/timing/bursts.h"
#include "realtime/timing/fast_path.h"
#include "realtime/timing/pairer.h"
#include "realtime/timing/rate_detector.h"
#include "realtime/timing/records.h"
#include "realtime/timing/release_queue.h"
#include "support/callback_mutex.h"

namespace kivrel {

/// Whether a sensor that has delivered before and then falls silent fails the stream, and after how long.
struct StalePolicy {
    Seconds timeout = default_stale_timeout;
    bool stop_on_stale = true;
};

/// One consistent reading of the whole engine.
struct TimingDiagnostics {
    struct Sensor {
        RateSnapshot rate;
        Nanoseconds sample_age{};
        std::int64_t common_burst_size = 0;
        std::optional<PhysicalMode> detected;
        Pairer::SideFigures queues;
    };

    PerSide<Sensor> sensors;
    std::optional<PhysicalMode> mode;
    bool active = false;
    std::optional<std::string> failure;
    bool stop_on_stale = true;
    Seconds wall_start{};
    std::int64_t paired_batches = 0;
    Nanoseconds last_pair_center_delta{};
    Nanoseconds max_pair_center_delta{};
    ReleaseQueue::Figures release;
    FastPath::Figures fast;
};

/// Safe to call from any thread. Rates and burst sizes are detected all the time; batches are formed, paired
/// and released only between `start_stream` and `stop_stream`. An exception from a sample loses that sample's
/// pair and leaves the engine usable.
class DualSensorTimingEngine {
public:
    struct Tick {
        std::optional<LogicalPoint> point;
        TimingStatus status;
    };

    explicit DualSensorTimingEngine(CallbackMutex::Wait wait = CallbackMutex::plain_wait) : lock_(wait) {}

    /// Forgets the sensors too, as after a reconnection.
    void reset();

    /// Begins a new stream, at once in the mode that both sensors' recent reads show.
    /// Throws ValueError for a timeout that is not finite, and is then left stopped.
    TimingStatus start_stream(StreamStart start, StalePolicy stale);

    /// Keeps the counts and a failure, to be read afterwards.
    void stop_stream();

    /// `now` stands in for the arrival of a sample that has none.
    TimingStatus add_sample(SamplePtr sample, Instant now);
    /// The same for a caller that has no use for the status, whose text would be made for each sample.
    void feed(SamplePtr sample, Instant now);

    /// The 5 ms tick: ends idle bursts, notices a silent sensor and releases at most one point.
    Tick flush_idle(Instant now, Nanoseconds idle_boundary = burst_idle_boundary);

    std::optional<FastMappingUpdate> take_fast_mapping_update();

    /// Reading ends idle bursts as a tick does, and so may lock the mode.
    TimingStatus status(Instant now);
    TimingDiagnostics diagnostics(Instant now);

private:
    /// What is known of a sensor from one stream to the next.
    struct Sensor {
        PhysicalRateDetector detector;
        BurstAssembler bursts;
        Instant latest_arrival = unstamped;
        SampleFacts latest_numbered;  ///< Of the latest sample that carried a packet number, repeats aside.
    };

    struct Session {
        ModeLock mode;
        Pairer pairer;
        ReleaseQueue model_queue;
        FastPath fast_path;
        bool active = false;
        std::optional<std::string> failure;
        std::optional<Nanoseconds> stale_timeout = default_stale_timeout;  ///< Nothing when silence is tolerated.
        Nanoseconds last_pair_center_delta{};
        Nanoseconds max_pair_center_delta{};
    };

    /// Returns the sample's arrival, or `now` if it has none.
    Instant feed_locked(const SampleFacts& facts, SamplePtr sample, Instant now);
    void detect_from_burst_locked(Side side, std::optional<std::int64_t> length);
    void finalize_idle_bursts_locked(Instant now, Nanoseconds idle_boundary);
    void detect_from_rate_locked(Instant now);
    void form_batches_locked(Side side, Instant now);
    void pair_batches_locked(Instant now);
    Nanoseconds read_interval_locked(PhysicalMode locked, Instant now);
    ReadShape read_shape_locked(Side side, Instant now) const;
    void create_paired_batch_locked(const BatchPair& pair);
    void fail_if_stale_locked(Instant now);
    TimingStatus status_locked(Instant now);
    std::string status_message_locked(const TimingStatus& status) const;

    CallbackMutex lock_;
    PerSide<Sensor> sensors_;
    Session session_;
};

}  // namespace kivrel
