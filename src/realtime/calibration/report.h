// The texts that tell what an automatic threshold capture found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivrel::calibration {

struct CapturedFigures {
    std::int64_t sample_count = 0;
    double percentile_5 = 0.0;
    double percentile_20 = 0.0;
    double percentile_80 = 0.0;
    double percentile_95 = 0.0;
    double percentile_gap = 0.0;
    double peak = 0.0;
    std::optional<double> speed2_candidate;
};

struct AppliedFigures {
    double required_gap = 0.0;
    double speed1 = 0.0;
    double speed2 = 0.0;
    double maximum = 0.0;
    bool corrected = false;
};

/// Six lines for the user.
std::string threshold_report(const CapturedFigures& captured, const AppliedFigures& applied, bool detached_preset);

/// One line for the host's log.
std::string threshold_log_line(std::string_view target, const CapturedFigures& captured, const AppliedFigures& applied);

}  // namespace kivrel::calibration
