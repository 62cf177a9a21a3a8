/*
 * Proposes a start confidence threshold for one direction from captured records. It finds the
 * longest unbroken stretch in which that direction was output, takes the lowest confidence seen
 * there and goes a fixed margin below it. Without such a stretch, or without a usable confidence
 * in it, the candidate stays at the current value.
 */
#include "realtime/calibration/start_confidence.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "realtime/calibration/grid.h"
#include "support/errors.h"

namespace kivrel::calibration {
namespace {

/// Which of two stretches serves better: the longer, then the better founded.
auto merit(const TargetOutputSegment& segment) {
    // Pairs compare by their first members, so the number of confidences matters only between
    // equal durations.
    return std::pair(segment.duration.count(), segment.valid_confidences.size());
}

}  // namespace

std::optional<TargetOutputSegment> longest_target_output_segment(Direction target,
                                                                 std::span<const CalibrationRecord> records) {
    std::vector<TargetOutputSegment> segments;
    bool within = false;
    for (std::size_t index = 0; index < records.size(); ++index) {
        const CalibrationRecord& record = records[index];
        const bool was_within = std::exchange(within, record.outputs(target));
        if (!within) continue;
        if (!was_within) segments.push_back({.start_index = index});
        TargetOutputSegment& segment = segments.back();
        ++segment.record_count;
        // Measured anew from the first record each time, so the last record decides. A single
        // record lasts zero, and a timestamp earlier than the first also counts as zero.
        segment.duration = std::max(Seconds::zero(), record.timestamp - records[segment.start_index].timestamp);
        const std::optional<double> confidence = valid_confidence(record.command_start_label_confidence);
        // Every record in the stretch adds to its length, but only a fresh prediction of the
        // target itself lends its confidence.
        if (confidence && record.freshly_predicts(target)) segment.valid_confidences.push_back(*confidence);
    }
    const auto longest = std::ranges::max_element(segments, {}, merit);  // The earliest among equals.
    if (longest == segments.end()) return std::nullopt;
    return std::move(*longest);
}

std::string startup_confidence_field(std::string_view label) {
    const std::optional<Direction> direction = direction_of_label(label);
    if (!direction) throw ValueError(fmt::format("不支持的启动置信度校准方向: {}", label));
    return fmt::format("command_start_{}_confidence_threshold", name_of(*direction));
}

StartupConfidenceAdjustment startup_confidence_adjustment(std::string_view label,
                                                          std::span<const CalibrationRecord> records, double current) {
    const std::optional<Direction> target = direction_of_label(label);
    // A label without a direction is looked up again as the standby label. The dereference of
    // `target` below relies on that lookup throwing.
    StartupConfidenceAdjustment adjustment{
        .field = startup_confidence_field(normalized_label(target)), .candidate = current, .current = current};
    if (!valid_confidence(current)) throw ValueError("当前启动置信度阈值必须位于 0..1");

    const std::optional<TargetOutputSegment> longest = longest_target_output_segment(*target, records);
    if (!longest) return adjustment;
    adjustment.segment_started_at = records[longest->start_index].timestamp;
    // The records of a stretch are adjacent: start 4 with 3 records ends at index 6.
    adjustment.segment_ended_at = records[longest->start_index + longest->record_count - 1].timestamp;
    adjustment.segment_duration = longest->duration;
    adjustment.valid_sample_count = longest->valid_confidences.size();

    if (longest->valid_confidences.empty()) return adjustment;
    const double lowest = std::ranges::min(longest->valid_confidences);
    adjustment.minimum_confidence = lowest;
    // Can lie above or below the current threshold, but never below zero.
    adjustment.candidate = round_decimals(std::max(0.0, lowest - start_confidence_margin), start_confidence_decimals);
    return adjustment;
}

}  // namespace kivrel::calibration
