// The records of calibration as Python sees them.
#pragma once

#include "python/record.h"
#include "realtime/calibration/capture.h"
#include "realtime/calibration/confirmation.h"
#include "realtime/calibration/energy_statistics.h"
#include "realtime/calibration/normalization.h"
#include "realtime/calibration/start_confidence.h"

namespace kivrel::python {

/// The direction that a label names. Any value at all may stand for the label.
std::optional<Direction> read_direction(nb::handle label);

/// Reads one result map of the inference worker. Raises if its time or its energy is no number.
calibration::CalibrationRecord record_from_result(nb::handle result);

/// Reads a CalibrationRecord. An energy or a confidence that is no number, or is a boolean, reads as absent.
calibration::CalibrationRecord read_record(nb::handle record);

/// The same of only its `output_label` and `energy`.
calibration::EnergySample read_energy_sample(nb::handle record);

/// A number, or nothing for None, the empty text, a boolean and whatever `float()` refuses.
std::optional<double> optional_number(nb::handle value);

/// What `int(x)` gives of a count that the host holds, beyond 64 bits as good as the largest. A boolean is no count.
std::int64_t present_count(nb::handle value);

/// Reads an AutomaticThresholdResult.
calibration::ThresholdCandidates read_candidates(nb::handle result);

/// A smoothed run, its motion spelt as a label.
struct SmoothedSegmentRecord {
    std::string label;
    std::size_t source_start_index = 0;
    std::vector<double> values;
};

/// A stretch of target output, with the caller's own records.
struct TargetOutputSegmentRecord {
    nb::object records;
    std::size_t start_index = 0;
    Seconds duration{};
    std::vector<double> valid_confidences;
};

template <>
struct Convert<calibration::MotionPeaks> {
    static nb::object to_python(const calibration::MotionPeaks& peaks);
};

template <>
struct Record<calibration::CalibrationRecord> {
    using Struct = calibration::CalibrationRecord;
    static constexpr auto module = "app.pace_tuning";
    static constexpr auto name = "CalibrationRecord";
    static constexpr std::tuple fields{
        Field{"timestamp", &Struct::timestamp},
        Field{"output_label", &Struct::output_label},
        Field{"raw_label", &Struct::raw_label},
        Field{"fresh_prediction", &Struct::fresh_prediction},
        Field{"energy", &Struct::energy},
        Field{"command_start_label_confidence", &Struct::command_start_label_confidence, defaulted},
    };
};

template <>
struct Record<calibration::CalibrationProgress> {
    using Struct = calibration::CalibrationProgress;
    static constexpr auto module = "app.pace_tuning";
    static constexpr auto name = "CalibrationProgress";
    static constexpr std::tuple fields{
        Field{"phase", &Struct::phase},
        Field{"status", &Struct::status},
        Field{"elapsed_seconds", &Struct::elapsed},
        Field{"duration_seconds", &Struct::duration},
        Field{"progress_label", &Struct::label},
        Field{"complete", &Struct::complete, defaulted},
        Field{"failed", &Struct::failed, defaulted},
        Field{"message", &Struct::message, defaulted},
    };
};

template <>
struct Record<calibration::AutomaticThresholdResult> {
    using Struct = calibration::AutomaticThresholdResult;
    static constexpr auto module = "app.pace_tuning";
    static constexpr auto name = "AutomaticThresholdResult";
    static constexpr std::tuple fields{
        Field{"direction", &Struct::direction},
        Field{"smoothing_window_points", &Struct::smoothing_window_points},
        Field{"smoothed_sample_count", &Struct::smoothed_sample_count},
        Field{"percentile_5_energy", &Struct::percentile_5_energy},
        Field{"speed1_candidate", &Struct::speed1_candidate},
        Field{"percentile_80_energy", &Struct::percentile_80_energy},
        Field{"percentile_95_energy", &Struct::percentile_95_energy},
        Field{"peak_energy", &Struct::peak_energy},
        Field{"speed2_candidate", &Struct::speed2_candidate},
        Field{"observed_peak_by_label", &Struct::observed_peak_by_label},
    };
};

template <>
struct Record<calibration::NormalizedAutomaticThresholds> {
    using Struct = calibration::NormalizedAutomaticThresholds;
    static constexpr auto module = "app.pace_tuning";
    static constexpr auto name = "NormalizedAutomaticThresholds";
    static constexpr std::tuple fields{
        Field{"direction", &Struct::direction}, Field{"minimum", &Struct::minimum},
        Field{"maximum", &Struct::maximum},     Field{"speed1", &Struct::speed1},
        Field{"speed2", &Struct::speed2},       Field{"required_gap", &Struct::required_gap},
        Field{"corrected", &Struct::corrected},
    };
};

template <>
struct Record<calibration::ConfirmationAdjustment> {
    using Struct = calibration::ConfirmationAdjustment;
    static constexpr auto module = "app.pace_tuning";
    static constexpr auto name = "ConfirmationAdjustment";
    static constexpr std::tuple fields{
        Field{"field", &Struct::field},
        Field{"candidate", &Struct::candidate},
        Field{"current", &Struct::current},
        Field{"final", &Struct::final},
    };
};

template <>
struct Record<calibration::StartupConfidenceAdjustment> {
    using Struct = calibration::StartupConfidenceAdjustment;
    static constexpr auto module = "app.pace_tuning";
    static constexpr auto name = "StartupConfidenceAdjustment";
    static constexpr std::tuple fields{
        Field{"field", &Struct::field},
        Field{"segment_started_at", &Struct::segment_started_at},
        Field{"segment_ended_at", &Struct::segment_ended_at},
        Field{"segment_duration_seconds", &Struct::segment_duration},
        Field{"valid_sample_count", &Struct::valid_sample_count},
        Field{"minimum_confidence", &Struct::minimum_confidence},
        Field{"candidate", &Struct::candidate},
        Field{"current", &Struct::current},
        Field{"final", &Struct::candidate},
    };
};

template <>
struct Record<SmoothedSegmentRecord> {
    using Struct = SmoothedSegmentRecord;
    static constexpr auto module = "app.pace_tuning";
    static constexpr auto name = "_SmoothedSegment";
    static constexpr std::tuple fields{
        Field{"label", &Struct::label},
        Field{"source_start_index", &Struct::source_start_index},
        Field{"values", &Struct::values},
    };
};

template <>
struct Record<TargetOutputSegmentRecord> {
    using Struct = TargetOutputSegmentRecord;
    static constexpr auto module = "app.pace_tuning";
    static constexpr auto name = "_TargetOutputSegment";
    static constexpr std::tuple fields{
        Field{"records", &Struct::records},
        Field{"start_index", &Struct::start_index},
        Field{"duration_seconds", &Struct::duration},
        Field{"valid_confidences", &Struct::valid_confidences},
    };
};

}  // namespace kivrel::python
