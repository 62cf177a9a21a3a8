// One guided capture: the wearer stands still, moves, and stands still again.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "realtime/calibration/record.h"

namespace kivrel::calibration {

inline constexpr Seconds pre_standby_time{3.0};
inline constexpr Seconds min_motion_time{5.0};
inline constexpr Seconds auto_threshold_min_motion_time{10.0};
inline constexpr Seconds post_standby_time{3.0};

/// A capture that has ended stays in `motion`.
enum class CapturePhase { pre_standby, await_motion, motion };

constexpr auto names(CapturePhase) {
    return std::to_array<std::string_view>({"pre_standby", "await_motion", "motion"});
}

/// What the page shows after a record.
struct CalibrationProgress {
    CapturePhase phase{};
    std::string status;
    Seconds elapsed{};
    Seconds duration{};
    std::string label;
    bool complete = false;
    bool failed = false;
    std::string message;
};

struct CaptureTarget {
    /// The direction that messages name.
    Direction primary{};
    /// The outputs that count as the target.
    std::vector<Direction> accepted;
};

/// When `accepted` is empty only the target itself counts. Throws ValueError for a label that is no motion.
CaptureTarget capture_target(std::string_view label, std::span<const std::optional<Direction>> accepted);

/// The valid energies of those of `records` that output the target, in order.
std::vector<double> target_energies(const CaptureTarget& target, std::span<const CalibrationRecord> records);

struct CaptureState {
    CapturePhase phase = CapturePhase::pre_standby;
    std::optional<Seconds> standby_started_at;
    std::optional<Seconds> motion_started_at;
    std::optional<Seconds> tail_standby_started_at;
    std::optional<Seconds> motion_ended_at;
    bool complete = false;
    bool failed = false;
    std::string message;
};

/// Advances on the records' own times alone: it reads no clock and never times out. A record takes constant time.
class Capture {
public:
    Capture(CaptureTarget target, Seconds minimum_motion);

    /// A record without a usable time, or one after the end, changes nothing.
    CalibrationProgress add(const CalibrationRecord& record);

    const CaptureTarget& target() const { return target_; }
    const CaptureState& state() const { return state_; }

    /// How many records belong to the motion phase, its pauses and the final standby included. The capture keeps
    /// none of them: whoever needs them, or their energies, keeps each record that raises this count.
    std::size_t collected() const { return collected_; }

    /// Up to the latest record; once the capture has ended, without the final standby.
    Seconds motion_duration() const;

    /// The step of each phase, which `add` chooses. Each expects a record with a usable time.
    CalibrationProgress handle_pre_standby(const CalibrationRecord& record);
    CalibrationProgress handle_await_motion(const CalibrationRecord& record);
    CalibrationProgress handle_motion(const CalibrationRecord& record);

    /// Ends the capture as failed, for good.
    CalibrationProgress fail(std::string message);
    /// What every record gets once the capture has ended.
    CalibrationProgress terminal_progress() const;
    /// A progress of the present phase while the capture runs; a negative elapsed counts as zero.
    CalibrationProgress progress(std::string status, Seconds elapsed, Seconds duration, std::string_view label) const;

private:
    void collect(const CalibrationRecord& record);
    CalibrationProgress finish();
    std::optional<std::string> shortcoming() const;
    CalibrationProgress waiting_progress() const;

    CaptureTarget target_;
    Seconds minimum_motion_;
    CaptureState state_;
    std::size_t collected_ = 0;
    Seconds latest_collected_at_{};
    bool target_seen_ = false;
    /// Whether a collected record that output the target had a valid energy above zero.
    bool target_moved_ = false;
};

}  // namespace kivrel::calibration
