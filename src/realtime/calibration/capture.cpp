/*
 * Steps a guided capture through its phases, one record at a time. add turns away records that
 * come after the end or have no usable time, then hands the rest to the handler of the present
 * phase, which may move state_ on to the next. From the first motion on, collect updates the
 * count, the latest time and the two target flags, which finish judges once the final standby is
 * long enough. The outcome is kept in state_, from which terminal_progress answers from then on.
 */
#include "realtime/calibration/capture.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "support/errors.h"

namespace kivrel::calibration {
namespace {

constexpr std::string_view pre_standby_label = "首段待机";
constexpr std::string_view motion_label = "运动阶段";
constexpr std::string_view post_standby_label = "尾段待机";

/// A NaN or an infinity would stall a standby for good, or end the capture on the spot.
bool is_usable(Seconds timestamp) { return std::isfinite(timestamp.count()) && timestamp.count() > 0.0; }

Seconds at_least_zero(Seconds span) { return std::max(Seconds::zero(), span); }

bool outputs_target(const CaptureTarget& target, const CalibrationRecord& record) {
    return std::ranges::any_of(target.accepted, [&](Direction motion) { return record.outputs(motion); });
}

/// How long the wearer has stood still since `started_at`, which any motion clears.
Seconds track_standby(std::optional<Seconds>& started_at, const CalibrationRecord& record) {
    if (!record.is_standby()) {
        // A single moving record discards the standby so far, so only an unbroken one can reach
        // the required time.
        started_at.reset();
        return Seconds::zero();
    }
    // The first still record only marks the start and yields zero: still records at 10.0, 11.5 and
    // 13.0 give 0, 1.5 and 3.0 seconds.
    if (!started_at) started_at = record.timestamp;
    return record.timestamp - *started_at;
}

}  // namespace

CaptureTarget capture_target(std::string_view label, std::span<const std::optional<Direction>> accepted) {
    const std::optional<Direction> primary = direction_of_label(label);
    if (!primary) throw ValueError(fmt::format("不支持的运动速度校准方向: {}", label));
    if (accepted.empty()) return {*primary, {*primary}};
    // A list that is given replaces the default match, so the primary direction counts as the
    // target only if it is listed too.
    CaptureTarget target{.primary = *primary};
    for (const std::optional<Direction> direction : accepted) {
        // An empty entry is refused rather than skipped, as skipping it would quietly narrow the
        // target.
        if (!direction) throw ValueError("速度校准目标标签集合无效");
        target.accepted.push_back(*direction);
    }
    return target;
}

std::vector<double> target_energies(const CaptureTarget& target, std::span<const CalibrationRecord> records) {
    std::vector<double> energies;
    for (const CalibrationRecord& record : records) {
        if (!outputs_target(target, record)) continue;
        if (const std::optional<double> energy = valid_energy(record.energy)) energies.push_back(*energy);
    }
    return energies;
}

Capture::Capture(CaptureTarget target, Seconds minimum_motion)
    : target_(std::move(target)), minimum_motion_(minimum_motion) {}

CalibrationProgress Capture::add(const CalibrationRecord& record) {
    // Comes before the time check, so that an ended capture gives its outcome even for a record
    // without a usable time.
    if (state_.complete || state_.failed) return terminal_progress();
    if (!is_usable(record.timestamp)) return progress("等待有效时间戳", {}, pre_standby_time, pre_standby_label);
    if (state_.phase == CapturePhase::pre_standby) return handle_pre_standby(record);
    if (state_.phase == CapturePhase::await_motion) return handle_await_motion(record);
    return handle_motion(record);
}

Seconds Capture::motion_duration() const {
    if (!state_.motion_started_at) return Seconds::zero();
    // While the capture runs, the span reaches to the latest collected record; finish then sets
    // the end to where the final standby began. Motion from 4.0, still from 11.0 and ended at 14.0
    // is 10 seconds just before finish and 7 after it.
    return at_least_zero(state_.motion_ended_at.value_or(latest_collected_at_) - *state_.motion_started_at);
}

CalibrationProgress Capture::handle_pre_standby(const CalibrationRecord& record) {
    const Seconds standby = track_standby(state_.standby_started_at, record);
    // Exactly the required time is enough: a standby of 3.0 seconds moves on.
    if (standby < pre_standby_time) {
        return progress(fmt::format("先连续待机 {:.1f}/{:.1f} 秒", standby.count(), pre_standby_time.count()), standby,
                        pre_standby_time, pre_standby_label);
    }
    state_.phase = CapturePhase::await_motion;
    state_.standby_started_at.reset();
    return waiting_progress();
}

CalibrationProgress Capture::handle_await_motion(const CalibrationRecord& record) {
    // Any motion starts the phase, not only the target's; whether the target appeared is judged in
    // finish.
    if (record.is_standby()) return waiting_progress();
    state_.phase = CapturePhase::motion;
    state_.motion_started_at = record.timestamp;
    // The record that starts the motion belongs to it, so it is counted and may already show the
    // target.
    collect(record);
    return progress(fmt::format("已检测到运动标签 {}，开始采集", record.output_label), {}, minimum_motion_,
                    motion_label);
}

CalibrationProgress Capture::handle_motion(const CalibrationRecord& record) {
    // Must come before motion_duration, which reads the latest collected time. Still records are
    // collected as well, so the span shown goes on growing through a pause.
    collect(record);
    const Seconds span = motion_duration();
    const Seconds tail = track_standby(state_.tail_standby_started_at, record);
    if (tail >= post_standby_time) return finish();
    // The first still record has a tail of zero and so still reports motion.
    if (tail > Seconds::zero()) {
        return progress(fmt::format("尾段待机 {:.1f}/{:.1f} 秒，运动跨度 {:.1f} 秒", tail.count(),
                                    post_standby_time.count(), span.count()),
                        tail, post_standby_time, post_standby_label);
    }
    // The elapsed time is capped so that it does not pass the duration: a span of 12 seconds with
    // a minimum of 10 shows 10 of 10.
    return progress(fmt::format("运动采集中，当前={}，运动跨度 {:.1f} 秒", record.output_label, span.count()),
                    std::min(span, minimum_motion_), minimum_motion_, motion_label);
}

void Capture::collect(const CalibrationRecord& record) {
    ++collected_;
    latest_collected_at_ = record.timestamp;
    if (!outputs_target(target_, record)) return;
    target_seen_ = true;
    // An invalid energy counts as zero, and zero is not movement. One positive value is enough and
    // is not undone by later records.
    target_moved_ = target_moved_ || valid_energy(record.energy).value_or(0.0) > 0.0;
}

CalibrationProgress Capture::finish() {
    // Must be set before shortcoming measures the motion, or the final standby would count as
    // motion: 4 seconds of movement against a minimum of 5 would pass as 7.
    state_.motion_ended_at = state_.tail_standby_started_at;
    if (std::optional<std::string> failure = shortcoming()) return fail(std::move(*failure));
    state_.complete = true;
    state_.message = "速度校准采集完成";
    return terminal_progress();
}

CalibrationProgress Capture::fail(std::string message) {
    state_.failed = true;
    state_.message = std::move(message);
    return terminal_progress();
}

// Gives only the first failing check. Duration comes first, and a target never seen comes before
// one without movement, since the latter would be true of both.
std::optional<std::string> Capture::shortcoming() const {
    if (motion_duration() < minimum_motion_) {
        return fmt::format("运动阶段只有 {:.1f} 秒，未达到 {:.1f} 秒", motion_duration().count(),
                           minimum_motion_.count());
    }
    if (!target_seen_) return fmt::format("运动阶段未检测到目标方向 {}", display_text(target_.primary));
    if (!target_moved_) {
        return fmt::format("目标方向 {} 没有有效速度样本", display_text(target_.primary));
    }
    return std::nullopt;
}

CalibrationProgress Capture::progress(std::string status, Seconds elapsed, Seconds duration,
                                      std::string_view label) const {
    return {.phase = state_.phase,
            .status = std::move(status),
            .elapsed = at_least_zero(elapsed),
            .duration = duration,
            .label = std::string(label)};
}

CalibrationProgress Capture::waiting_progress() const {
    return progress("首段待机完成，等待检测运动标签", {}, minimum_motion_, "等待运动");
}

CalibrationProgress Capture::terminal_progress() const {
    return {.phase = state_.phase,
            .status = state_.message,
            .elapsed = state_.complete ? post_standby_time : Seconds::zero(),
            .duration = post_standby_time,
            .label = std::string(post_standby_label),
            .complete = state_.complete,
            .failed = state_.failed,
            .message = state_.message};
}

}  // namespace kivrel::calibration
