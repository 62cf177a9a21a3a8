#include "realtime/calibration/start_confidence.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "realtime/calibration/grid.h"
#include "support/errors.h"

namespace kivrel::calibration {
namespace {

struct Segment {
    Seconds started_at{};
    Seconds ended_at{};
    std::vector<double> confidences;

    Seconds duration() const { return std::max(Seconds::zero(), ended_at - started_at); }
    auto merit() const { return std::pair(duration().count(), confidences.size()); }
};

std::vector<Segment> output_segments(Direction target, std::span<const CalibrationRecord> records) {
    std::vector<Segment> segments;
    bool within = false;
    for (const CalibrationRecord& record : records) {
        const bool was_within = std::exchange(within, record.outputs(target));
        if (!within) continue;
        if (!was_within) segments.push_back({.started_at = record.timestamp});
        segments.back().ended_at = record.timestamp;
        const std::optional<double> confidence = valid_confidence(record.command_start_label_confidence);
        if (confidence && record.freshly_predicts(target)) segments.back().confidences.push_back(*confidence);
    }
    return segments;
}

}  // namespace

std::string startup_confidence_field(std::string_view label) {
    const std::optional<Direction> direction = direction_of_label(label);
    if (!direction) throw ValueError(fmt::format("不支持的启动置信度校准方向: {}", label));
    return fmt::format("command_start_{}_confidence_threshold", name_of(*direction));
}

StartupConfidenceAdjustment startup_confidence_adjustment(std::string_view label,
                                                          std::span<const CalibrationRecord> records, double current) {
    const std::optional<Direction> target = direction_of_label(label);
    StartupConfidenceAdjustment adjustment{
        .field = startup_confidence_field(normalized_label(target)), .candidate = current, .current = current};
    if (!valid_confidence(current)) throw ValueError("当前启动置信度阈值必须位于 0..1");

    const std::vector<Segment> segments = output_segments(*target, records);
    const auto longest = std::ranges::max_element(segments, {}, &Segment::merit);  // The earliest among equals.
    if (longest == segments.end()) return adjustment;
    adjustment.segment_started_at = longest->started_at;
    adjustment.segment_ended_at = longest->ended_at;
    adjustment.segment_duration = longest->duration();
    adjustment.valid_sample_count = longest->confidences.size();

    if (longest->confidences.empty()) return adjustment;
    const double lowest = std::ranges::min(longest->confidences);
    adjustment.minimum_confidence = lowest;
    adjustment.candidate = round_decimals(std::max(0.0, lowest - start_confidence_margin), start_confidence_decimals);
    return adjustment;
}

}  // namespace kivrel::calibration
