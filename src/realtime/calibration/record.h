// What calibration keeps of one result of the inference worker.
#pragma once

#include <cmath>
#include <optional>
#include <string>

#include "realtime/calibration/labels.h"
#include "support/time.h"

namespace kivrel::calibration {

/// The labels stay texts because the host may also build records by hand, with any label.
struct CalibrationRecord {
    /// Zero when the result carried no time.
    Seconds timestamp{};
    /// The command that the output side was executing.
    std::string output_label;
    /// What the model said, before the transition filter.
    std::string raw_label;
    /// False for a prediction that was merely held over.
    bool fresh_prediction = false;
    std::optional<double> energy;
    std::optional<double> command_start_label_confidence;

    bool is_standby() const { return output_label == standby_label; }
    bool outputs(Direction direction) const { return output_label == display_text(direction); }
    bool freshly_predicts(Direction direction) const {
        return fresh_prediction && raw_label == display_text(direction);
    }
};

inline std::optional<double> valid_energy(std::optional<double> energy) {
    return energy && std::isfinite(*energy) && *energy >= 0.0 ? energy : std::nullopt;
}

constexpr std::optional<double> valid_confidence(std::optional<double> confidence) {
    return confidence && *confidence >= 0.0 && *confidence <= 1.0 ? confidence : std::nullopt;
}

}  // namespace kivrel::calibration
