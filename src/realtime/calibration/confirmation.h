// Proposals for how many predictions in a row the transition filter should demand.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "realtime/calibration/record.h"

namespace kivrel::calibration {

enum class LabelMode {
    /// Makes the other directions harder to start, after a forward capture.
    forward_priority,
    /// Makes it harder to switch away from the captured direction.
    balanced,
    /// The same, doubled.
    extreme,
};

constexpr auto names(LabelMode) { return std::to_array<std::string_view>({"forward_priority", "balanced", "extreme"}); }

/// Throws ValueError for a text that names no mode.
LabelMode require_label_mode(std::string_view name);

/// The count of wrong predictions that the capture showed for one setting.
struct ConfirmationCandidate {
    std::string field;
    std::int64_t count = 0;
};

/// None when the mode does not serve the target, or the target was never output.
std::vector<ConfirmationCandidate> confirmation_candidates(LabelMode mode, Direction target,
                                                           std::span<const CalibrationRecord> records);

struct ConfirmationAdjustment {
    std::string field;
    std::int64_t candidate = 0;
    std::int64_t current = 0;
    std::int64_t final = 0;
};

/// Never lowers a count.
ConfirmationAdjustment adjust_confirmation(const ConfirmationCandidate& candidate, std::int64_t present);

}  // namespace kivrel::calibration
