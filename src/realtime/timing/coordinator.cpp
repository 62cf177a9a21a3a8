/*
 * Paces the timing engine and reports what it yields. Submitted samples wait in the queue until
 * `run` drains it at a deadline and hands them to its callback; `pass` puts such a group through
 * the engine. `state_` decides whether samples are accepted and whether the loop goes on. The
 * status last noted is shared by all calls, so that a pass reports only a change.
 */
#include "realtime/timing/coordinator.h"

#include <algorithm>
#include <utility>

#include "platform/clock.h"
#include "support/on_exit.h"

namespace kivrel {
namespace {

constexpr std::int64_t minimum_queue_capacity = 32;

/// Rates and messages change all the time and are not worth a signal.
bool same_state(const TimingStatus& a, const TimingStatus& b) {
    return a.ready == b.ready && a.failed == b.failed && a.mode == b.mode;
}

}  // namespace

InputCoordinator::InputCoordinator(std::int64_t queue_capacity, CallbackMutex::Wait wait)
    : queue_(static_cast<std::size_t>(std::max(queue_capacity, minimum_queue_capacity))), engine_(wait) {}

void InputCoordinator::submit_sample(SamplePtr sample) {
    if (state_ == State::running) queue_.put(std::move(sample));
}

void InputCoordinator::reset_connection() {
    engine_.reset();
    // With no status remembered, the next one counts as news even if it equals the old one.
    note(std::nullopt);
    failure_reported_ = false;
    queue_.drain();
}

TimingStatus InputCoordinator::status_snapshot() { return engine_.status(platform::now()); }

TimingStatus InputCoordinator::begin_detection() {
    TimingStatus status = status_snapshot();
    // The caller gets this status directly, so the next pass need not repeat it.
    note(status);
    failure_reported_ = false;
    return status;
}

TimingStatus InputCoordinator::start_stream(StalePolicy stale) {
    TimingStatus status = engine_.start_stream({platform::now(), platform::wall_time()}, stale);
    note(status);
    return status;
}

void InputCoordinator::stop_stream() {
    engine_.stop_stream();
    note(status_snapshot());
}

CoordinatorDiagnostics InputCoordinator::diagnostics() {
    return {.engine = engine_.diagnostics(platform::now()), .input_overflow = queue_.overflow()};
}

void InputCoordinator::run(const std::function<void(SampleQueue::Samples, Instant)>& on_deadline) {
    // Runs on every way out, a throw from `on_deadline` included, so that a later loop finds the
    // state idle.
    const OnExit leave([this] { acknowledge_stop(); });
    State expected = State::idle;
    // Fails if a stop was requested before the loop began. The guard above then uses up that stop.
    if (!state_.compare_exchange_strong(expected, State::running)) return;

    for (Instant deadline = platform::now();;) {
        platform::sleep_until(deadline);
        if (state_ != State::running) return;
        SampleQueue::Samples samples = queue_.drain();
        const Instant woke = platform::now();
        on_deadline(std::move(samples), woke);
        const Instant ended = platform::now();
        // After a deadline at 100 ms, a pass that ends at 103 is followed by one at 105; if it
        // ends at 107, the new grid starts at 112.
        const Instant next = next_poll_deadline(deadline, ended);
        passes_.write(
            {.deadline = deadline, .woke = woke, .ended = ended, .reanchored = next != deadline + logical_interval});
        deadline = next;
    }
}

PassReport InputCoordinator::pass(SampleQueue::Samples samples, Instant now) {
    try {
        for (SamplePtr& sample : samples) engine_.feed(std::move(sample), platform::now());
        const auto [point, status] = engine_.flush_idle(now);

        PassReport report{.point = point, .fast_update = engine_.take_fast_mapping_update()};
        if (note(status)) report.status = status;
        // Read and set in one step, and only on failure, so a failure that lasts over many passes
        // is told once.
        if (status.failed && !failure_reported_.exchange(true)) report.failure = status.message;
        return report;
    } catch (const std::exception&) {
        return {.error = std::current_exception()};
    }
}

void InputCoordinator::acknowledge_stop() {
    // Idle first, so that new submissions are turned away before the queue is emptied.
    state_ = State::idle;
    queue_.drain();
}

bool InputCoordinator::note(const std::optional<TimingStatus>& status) {
    const std::scoped_lock locked(last_status_mutex_);
    const std::optional<TimingStatus> previous = std::exchange(last_status_, status);
    return status && !(previous && same_state(*previous, *status));
}

}  // namespace kivrel
