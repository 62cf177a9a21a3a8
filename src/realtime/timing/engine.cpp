/*
 * Turns the samples of two sensors into paired, resampled batches. A sample first updates its
 * side's rate and bursts, from which the side's mode is detected; in an active stream it is then
 * cut into batches, which are paired once both sides agree on a mode. Each pair goes to the model
 * queue, which `flush_idle` polls for one point per tick, and to the fast path, which
 * `take_fast_mapping_update` reads. `sensors_` outlives a stream, while `session_` is replaced at
 * each start. Methods ending in `_locked` need `lock_` held; the others take it themselves.
 */
#include "realtime/timing/engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "realtime/timing/resampler.h"
#include "support/errors.h"
#include "support/names.h"

namespace kivrel {
namespace {

Nanoseconds stale_limit(Seconds timeout) {
    // Refused before the clamp, which would let NaN through to a cast that is undefined for it.
    if (!std::isfinite(timeout.count())) throw ValueError("传感器超时时间必须是有限数值");
    constexpr double never = 9e18;  // Just below what the count can hold.
    // 1.5 s becomes 1,500,000,000 ns. Zero and negative timeouts become 1 ns.
    return Nanoseconds{static_cast<Nanoseconds::rep>(std::clamp(timeout.count() * 1e9, 1.0, never))};
}

/// A rate is trusted after four bursts' worth of samples.
std::optional<PhysicalMode> trusted_mode(const RateSnapshot& rate) {
    // Four batches of 4 or of 8. Without a mode the larger figure applies, but the result is empty
    // either way.
    const std::int64_t minimum_packets = rate.mode == PhysicalMode::hz100 ? 16 : 32;
    return rate.packet_count >= minimum_packets ? rate.mode : std::nullopt;
}

std::string size_or_dash(std::optional<PhysicalMode> mode) { return mode ? fmt::to_string(batch_size(mode)) : "-"; }

}  // namespace

void DualSensorTimingEngine::reset() {
    const std::scoped_lock locked(lock_);
    // A new stream keeps the sensors, but a reset forgets their rates, bursts and last packet
    // numbers too, so detection begins from nothing.
    sensors_ = {};
    session_ = Session();
}

TimingStatus DualSensorTimingEngine::start_stream(StreamStart start, StalePolicy stale) {
    const std::scoped_lock locked(lock_);
    // Drops the earlier stream's mode lock, queues, failure and figures together.
    session_ = Session{.model_queue = ReleaseQueue(start)};
    for (const Side side : both_sides) {
        // The new pairer has seen none of the open burst's samples. With the burst discarded, the
        // stream's first sample counts as the beginning of one.
        sensors_[side].bursts.discard_open_burst();
        // Bursts that ended before the start can settle the mode at once, without waiting for new
        // reads.
        detect_from_burst_locked(side, sensors_[side].bursts.common_burst_size());
    }
    // Converted even if staleness is to be ignored, so a timeout that is not finite throws in
    // either case.
    session_.stale_timeout = stale_limit(stale.timeout);
    if (!stale.stop_on_stale) session_.stale_timeout.reset();
    session_.active = true;
    return status_locked(start.monotonic);
}

void DualSensorTimingEngine::stop_stream() {
    const std::scoped_lock locked(lock_);
    // Later samples still update the rates and bursts, but are no longer cut into batches.
    session_.active = false;
    session_.model_queue.halt();
    session_.fast_path.halt();
}

TimingStatus DualSensorTimingEngine::add_sample(SamplePtr sample, Instant now) {
    // Taken before `sample` is moved from in the call below.
    const SampleFacts facts = sample->facts();
    const std::scoped_lock locked(lock_);
    // The status is taken at the sample's arrival, which `feed_locked` returns, and not at `now`.
    return status_locked(feed_locked(facts, std::move(sample), now));
}

void DualSensorTimingEngine::feed(SamplePtr sample, Instant now) {
    const SampleFacts facts = sample->facts();
    const std::scoped_lock locked(lock_);
    feed_locked(facts, std::move(sample), now);
}

Instant DualSensorTimingEngine::feed_locked(const SampleFacts& facts, SamplePtr sample, Instant now) {
    const Instant arrival = facts.arrival == unstamped ? now : facts.arrival;
    Sensor& sensor = sensors_[facts.side];
    // A packet handed over again is no sample: counted, it would shift the cut, the rate and the reads' bounds.
    // Judged also before a stream starts, so that a stream's first sample is judged like any other.
    if (repeats(facts, sensor.latest_numbered)) {
        if (session_.active) session_.pairer.count_repeat(facts.side);
        return arrival;
    }
    // A packet without a positive index leaves the last number standing, so it does not disturb
    // the check for repeats.
    if (facts.packet_index > 0) sensor.latest_numbered = facts;
    sensor.detector.observe(arrival);
    // A stamp older than the latest must not turn the time back: staleness and the end of a read
    // are judged from it.
    sensor.latest_arrival = std::max(sensor.latest_arrival, arrival);
    detect_from_burst_locked(facts.side, sensor.bursts.observe(arrival));
    // Comes second, so the size parsed with the sample replaces what the ended burst showed,
    // unless that has just locked the mode.
    detect_from_burst_locked(facts.side, facts.parsed_batch_size);
    if (session_.active) {
        // Needs `observe` to have counted this sample already: only then does an open length of
        // one mean that it begins a read.
        session_.pairer.append_raw({facts, std::move(sample), sensor.bursts.opened_by_last()});
        // Only this side's samples changed; the other side's read is judged ended at the next tick.
        form_batches_locked(facts.side, arrival);
        pair_batches_locked(arrival);
    }
    return arrival;
}

DualSensorTimingEngine::Tick DualSensorTimingEngine::flush_idle(Instant now, Nanoseconds idle_boundary) {
    const std::scoped_lock locked(lock_);
    // With a boundary of zero, a burst would end in the very instant of its last arrival.
    finalize_idle_bursts_locked(now, std::max(idle_boundary, Nanoseconds{1}));
    detect_from_rate_locked(now);
    if (session_.active) {
        // Both sides are visited though no sample came, because time alone can end a read.
        for (const Side side : both_sides) form_batches_locked(side, now);
        pair_batches_locked(now);
        fail_if_stale_locked(now);
    }
    // Asks for `active` again, since the stale check may have just ended the stream; a failed
    // stream releases no further point.
    return {.point = session_.active ? session_.model_queue.poll(now) : std::nullopt, .status = status_locked(now)};
}

std::optional<FastMappingUpdate> DualSensorTimingEngine::take_fast_mapping_update() {
    const std::scoped_lock locked(lock_);
    return session_.fast_path.take();
}

TimingStatus DualSensorTimingEngine::status(Instant now) {
    const std::scoped_lock locked(lock_);
    // More than a query: a burst that has been idle long enough ends here, and may thereby detect
    // or even lock the mode.
    finalize_idle_bursts_locked(now, burst_idle_boundary);
    return status_locked(now);
}

TimingDiagnostics DualSensorTimingEngine::diagnostics(Instant now) {
    const std::scoped_lock locked(lock_);
    finalize_idle_bursts_locked(now, burst_idle_boundary);
    const auto read_sensor = [&](Side side) {
        Sensor& sensor = sensors_[side];
        // A side that has sent nothing reports an age of zero, not the time since an unset stamp.
        return TimingDiagnostics::Sensor{
            .rate = sensor.detector.snapshot(now),
            .sample_age = sensor.latest_arrival == unstamped ? Nanoseconds::zero() : age(sensor.latest_arrival, now),
            .common_burst_size = sensor.bursts.common_burst_size(),
            .detected = session_.mode.detected(side),
            .queues = session_.pairer.figures(side)};
    };
    return {.sensors = per_side(read_sensor),
            .mode = session_.mode.locked(),
            .active = session_.active,
            .failure = session_.failure,
            .stop_on_stale = session_.stale_timeout.has_value(),
            .wall_start = session_.model_queue.start().wall,
            .paired_batches = session_.pairer.paired_batch_count(),
            .last_pair_center_delta = session_.last_pair_center_delta,
            .max_pair_center_delta = session_.max_pair_center_delta,
            .release = session_.model_queue.figures(now),
            .fast = session_.fast_path.figures()};
}

/// Once locked, the mode stays for the stream: the reads are not weighed again.
void DualSensorTimingEngine::detect_from_burst_locked(Side side, std::optional<std::int64_t> length) {
    if (length && !session_.mode.locked()) session_.mode.detect(side, sensors_[side].bursts.mode_of_reads(*length));
}

void DualSensorTimingEngine::finalize_idle_bursts_locked(Instant now, Nanoseconds idle_boundary) {
    for (const Side side : both_sides) {
        detect_from_burst_locked(side, sensors_[side].bursts.finalize_if_idle(now, idle_boundary));
    }
}

void DualSensorTimingEngine::detect_from_rate_locked(Instant now) {
    for (const Side side : both_sides) {
        // The rate speaks only for a side whose bursts have shown no mode, and never replaces what
        // they showed.
        if (!session_.mode.detected(side))
            session_.mode.detect(side, trusted_mode(sensors_[side].detector.snapshot(now)));
    }
}

void DualSensorTimingEngine::form_batches_locked(Side side, Instant now) {
    // Each side is cut by its own detected mode, before the two agree; only the pairing waits for
    // the lock.
    if (const auto mode = session_.mode.detected(side))
        session_.pairer.form_batches(side, *mode, read_shape_locked(side, now));
}

void DualSensorTimingEngine::pair_batches_locked(Instant now) {
    const std::optional<PhysicalMode> locked = session_.mode.locked();
    if (!locked || !session_.pairer.has_heads()) return;  // The rate is read only where it may be used.
    const Nanoseconds interval = read_interval_locked(*locked, now);
    while (const auto pair = session_.pairer.next_pair(*locked, interval)) {
        try {
            create_paired_batch_locked(*pair);
        } catch (...) {
            // The pair has already been taken when resampling or queueing throws. The pairer is
            // told first, then the error goes on to the caller and ends the loop.
            session_.pairer.note_lost_pair();
            throw;
        }
    }
}

/// The time between two reads of the locked size at the sensors' measured rate. The rate's window runs from the first
/// arrival of its oldest read to the newest arrival, so its count holds one read more than its time does. An
/// interval far from the nominal one, as while the window holds only a few reads, leaves the nominal one.
Nanoseconds DualSensorTimingEngine::read_interval_locked(PhysicalMode locked, Instant now) {
    const auto size = static_cast<double>(batch_size(locked));
    Seconds sum{};
    for (const Side side : both_sides) {
        const RateSnapshot rate = sensors_[side].detector.snapshot(now);
        // Rate times time, plus one, is the number of samples; taking one read off leaves the
        // samples that the time covers. Ten reads of 8 within 360 ms give 79 + 1 - 8 = 72 samples,
        // so 9 intervals of 40 ms.
        const double read_intervals = (rate.rate_hz * rate.elapsed.count() + 1.0 - size) / size;
        // Also keeps the division below from a zero or negative divisor. One such side is enough
        // to fall back on the nominal interval.
        if (read_intervals < 1.0) return batch_interval;
        sum += rate.elapsed / read_intervals;
    }
    const auto measured = std::chrono::duration_cast<Nanoseconds>(sum / 2);
    // A tenth of 40 ms either way: a measured 43 ms is used, while 45 ms gives way to 40.
    const bool near_nominal = std::chrono::abs(measured - batch_interval) <= batch_interval * read_interval_reach;
    return near_nominal ? measured : batch_interval;
}

/// Whether the side's reads usually hold one batch of the locked size each, and so show where a moment begins; and
/// whether its latest read has ended, by the pause that ends a burst.
ReadShape DualSensorTimingEngine::read_shape_locked(Side side, Instant now) const {
    const std::optional<PhysicalMode> locked = session_.mode.locked();
    const Sensor& sensor = sensors_[side];
    // Before the lock there is no size to compare with, so no read counts as holding a batch. A
    // side without any arrival has no read that could have ended.
    return {
        .reads_hold_a_batch = locked && sensor.bursts.is_usual_length(static_cast<std::int64_t>(batch_size(locked))),
        .read_ended = sensor.latest_arrival != unstamped && now - sensor.latest_arrival > burst_idle_boundary};
}

void DualSensorTimingEngine::create_paired_batch_locked(const BatchPair& pair) {
    // Both consumers share this one constant batch. It is built in full before any figure or queue
    // changes, so a throw from `resample` leaves them as they were. An arrival from before the
    // stream is raised to its start.
    const auto batch = std::make_shared<const PairedResampledBatch>(PairedResampledBatch{
        .pairing = pair.pairing,
        .paired_arrival = std::max(pair.pairing.latest_arrival(), session_.model_queue.start().monotonic),
        .points = resample(pair.batches, pair.pairing)});
    session_.last_pair_center_delta = std::chrono::abs(pair.pairing.center_delta());
    session_.max_pair_center_delta = std::max(session_.max_pair_center_delta, session_.last_pair_center_delta);
    session_.model_queue.enqueue(batch);
    session_.fast_path.publish(batch);
}

void DualSensorTimingEngine::fail_if_stale_locked(Instant now) {
    if (!session_.stale_timeout) return;
    for (const Side side : both_sides) {
        const Instant latest = sensors_[side].latest_arrival;
        // A side that has never sent is not stale: the stream goes on waiting for it. An age of
        // exactly the limit still passes.
        if (latest == unstamped || now - latest <= *session_.stale_timeout) continue;
        session_.active = false;
        // Stays until a new stream or a reset replaces the session. The left side is checked
        // first, so it alone is named if both are stale.
        session_.failure = fmt::format("{} IMU 数据超过{:.3f}秒未更新", side == Side::left ? "左" : "右",
                                       Seconds{*session_.stale_timeout}.count());
        return;
    }
}

TimingStatus DualSensorTimingEngine::status_locked(Instant now) {
    // Never true together with `failed`, since a failure also ends the active stream.
    TimingStatus status{.ready = session_.active && session_.mode.locked().has_value(),
                        .failed = session_.failure.has_value(),
                        .mode = session_.mode.locked(),
                        .left_rate_hz = sensors_.left.detector.snapshot(now).rate_hz,
                        .right_rate_hz = sensors_.right.detector.snapshot(now).rate_hz};
    status.message = status_message_locked(status);
    return status;
}

std::string DualSensorTimingEngine::status_message_locked(const TimingStatus& status) const {
    // Must come before the test for an inactive stream, because a failed one is inactive too and
    // would read as not yet started.
    if (session_.failure) return *session_.failure;
    if (status.ready) {
        return fmt::format("v7双路径输入已就绪: {}, left={:.1f}Hz, right={:.1f}Hz", name_of(status.mode),
                           status.left_rate_hz, status.right_rate_hz);
    }
    if (!session_.active) {
        return fmt::format("物理批次检测中，v7推理流尚未启动: left={:.1f}Hz, right={:.1f}Hz", status.left_rate_hz,
                           status.right_rate_hz);
    }
    const auto left = session_.mode.detected(Side::left);
    const auto right = session_.mode.detected(Side::right);
    // The stream is active but not ready here, so two detected modes can only be different ones.
    if (left && right) {
        return fmt::format("左右IMU批次模式不一致，等待重新识别: left={}点, right={}点", batch_size(left),
                           batch_size(right));
    }
    return fmt::format("v7双路径等待左右IMU识别4点/8点模式: left={}, right={}", size_or_dash(left),
                       size_or_dash(right));
}

}  // namespace kivrel
