// Drives the timing engine on the 5 ms grid. The thread and the signals are the host's; see app/feed_modes.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "realtime/timing/engine.h"
#include "realtime/timing/pass_log.h"
#include "realtime/timing/sample_queue.h"

namespace kivrel {

/// Stays on the grid while passes are on time. A late pass starts a new grid: catching up would emit a burst.
constexpr Instant next_poll_deadline(Instant previous, Instant completed) {
    const Instant scheduled = previous + logical_interval;
    return completed > scheduled ? completed + logical_interval : scheduled;
}

/// What one pass has for the host, in the order in which to tell it.
struct PassReport {
    std::optional<TimingStatus> status;  ///< When readiness, failure or mode has changed.
    std::optional<LogicalPoint> point;
    std::optional<FastMappingUpdate> fast_update;
    std::optional<std::string> failure;  ///< Once, until detection restarts or the connection is reset.
    std::exception_ptr error;            ///< What the pass threw; it then has nothing else.

    bool empty() const { return !status && !point && !fast_update && !failure && !error; }
};

struct CoordinatorDiagnostics {
    TimingDiagnostics engine;
    std::int64_t input_overflow = 0;
};

/// `run` and `pass` belong to one thread; everything else may be called from any.
class InputCoordinator {
public:
    explicit InputCoordinator(std::int64_t queue_capacity, CallbackMutex::Wait wait = CallbackMutex::plain_wait);

    /// Never waits. Dropped uncounted unless the loop is running.
    void submit_sample(SamplePtr sample);

    void reset_connection();
    TimingStatus status_snapshot();
    TimingStatus begin_detection();
    TimingStatus start_stream(StalePolicy stale);
    void stop_stream();
    CoordinatorDiagnostics diagnostics();

    /// Calls `on_deadline` every 5 ms with the samples that came meanwhile and the clock read after taking them,
    /// until a stop is requested.
    void run(const std::function<void(SampleQueue::Samples, Instant)>& on_deadline);

    /// Feeds the samples to the engine and ticks it.
    PassReport pass(SampleQueue::Samples samples, Instant now);

    /// Ends the loop, or the one about to begin: a thread just started may not have reached `run` yet.
    void request_stop() { state_ = State::stopping; }

    /// To be called once no thread is in `run` or on its way there, so that the next loop starts clean.
    void acknowledge_stop();

    /// The loop's latest passes. Only the bench reads them.
    const PassLog& passes() const { return passes_; }

private:
    enum class State { idle, running, stopping };

    /// Whether `status` is news to the host.
    bool note(const std::optional<TimingStatus>& status);

    SampleQueue queue_;
    DualSensorTimingEngine engine_;
    std::atomic<State> state_ = State::idle;
    std::atomic<bool> failure_reported_ = false;
    std::mutex last_status_mutex_;
    std::optional<TimingStatus> last_status_;
    PassLog passes_;
};

}  // namespace kivrel
