// A proposal for how sure the model must be before a motion starts from standby.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "realtime/calibration/record.h"

namespace kivrel::calibration {

/// The filter wants a confidence strictly above its threshold, so the proposal stays this far below the lowest seen.
inline constexpr double start_confidence_margin = 0.001;
inline constexpr int start_confidence_decimals = 3;

/// The segment is the longest stretch of records that output the target.
struct StartupConfidenceAdjustment {
    std::string field;
    std::optional<Seconds> segment_started_at;
    std::optional<Seconds> segment_ended_at;
    Seconds segment_duration{};
    std::size_t valid_sample_count = 0;
    std::optional<double> minimum_confidence;
    /// The present value when the capture holds no usable confidence.
    double candidate = 0.0;
    double current = 0.0;
};

/// A stretch of consecutive records that output the target.
struct TargetOutputSegment {
    std::size_t start_index = 0;
    std::size_t record_count = 0;
    /// From the first record to the last; zero when the times do not rise.
    Seconds duration{};
    /// Those of its fresh predictions of the target that are valid, in order.
    std::vector<double> valid_confidences;
};

/// The longest stretch, then the one with more valid confidences, then the earliest; none without any.
std::optional<TargetOutputSegment> longest_target_output_segment(Direction target,
                                                                 std::span<const CalibrationRecord> records);

/// The name of the setting. Throws ValueError for a label that is no motion.
std::string startup_confidence_field(std::string_view label);

/// Throws ValueError for a label that is no motion, and for a `current` outside 0 to 1.
StartupConfidenceAdjustment startup_confidence_adjustment(std::string_view label,
                                                          std::span<const CalibrationRecord> records, double current);

}  // namespace kivrel::calibration
