/*
 * Proposes confirmation counts for the filter from recorded predictions. confirmation_candidates
 * splits the records around the target's outputs and counts how often other directions were
 * predicted there; adjust_confirmation then sets one such count against the present setting. In
 * forward_priority the counts go to the start fields, otherwise to the fields for switching away
 * from the target.
 */
#include "realtime/calibration/confirmation.h"

#include <fmt/format.h>

#include <algorithm>

#include "support/errors.h"

namespace kivrel::calibration {
namespace {

using Records = std::span<const CalibrationRecord>;

std::string start_field(Direction direction) {
    return fmt::format("command_confirm_start_{}_labels", name_of(direction));
}

std::string switch_field(Direction from, Direction to) {
    return fmt::format("command_confirm_{}_to_{}_labels", name_of(from), name_of(to));
}

std::int64_t total_predictions(Records records, Direction motion) {
    return std::ranges::count_if(records, [&](const auto& record) { return record.freshly_predicts(motion); });
}

/// As in the filter, a held prediction neither extends a run nor breaks it.
std::int64_t longest_run(Records records, Direction motion) {
    std::int64_t longest = 0;
    std::int64_t run = 0;
    for (const CalibrationRecord& record : records) {
        if (!record.fresh_prediction) continue;
        // Fresh predictions of A, A, B, A give a longest run of 2, and a held one between the
        // first two changes nothing.
        run = record.freshly_predicts(motion) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

}  // namespace

LabelMode require_label_mode(std::string_view name) {
    if (const auto mode = named<LabelMode>(name)) return *mode;
    throw ValueError(fmt::format("不支持的标签校准策略: {}", name));
}

std::vector<ConfirmationCandidate> confirmation_candidates(LabelMode mode, Direction target, Records records) {
    const bool for_starts = mode == LabelMode::forward_priority;
    // This mode has candidates only for a forward target.
    if (for_starts && target != Direction::forward) return {};

    const auto outputs_target = [&](const CalibrationRecord& record) { return record.outputs(target); };
    const auto first = std::ranges::find_if(records, outputs_target);
    if (first == records.end()) return {};
    const Records lead_in{records.begin(), first};
    // The base of the reverse search lies one past the last output of the target, so the stretch
    // includes it. With outputs first at index 3 and last at 7, the lead-in is 0 to 2 and the
    // stretch 3 to 7.
    const Records stretch{first, std::find_if(records.rbegin(), records.rend(), outputs_target).base()};

    std::vector<ConfirmationCandidate> candidates;
    for (const Direction other : every<Direction>) {
        if (other == target) continue;
        if (for_starts) {
            // Start counts take the total in the lead-in, not the longest run.
            candidates.push_back({start_field(other), total_predictions(lead_in, other)});
        } else {
            // The extreme mode doubles the run: 4 becomes 8. A direction never predicted still
            // yields a candidate, with count 0.
            const std::int64_t multiplier = mode == LabelMode::extreme ? 2 : 1;
            candidates.push_back({switch_field(target, other), longest_run(stretch, other) * multiplier});
        }
    }
    return candidates;
}

ConfirmationAdjustment adjust_confirmation(const ConfirmationCandidate& candidate, std::int64_t present) {
    const std::int64_t current = std::max<std::int64_t>(present, 1);
    // The result is never below the present count: a present 3 stays 3 for a candidate of 2 and
    // becomes 5 for one of 5, while a present 0 is taken as 1.
    return {candidate.field, candidate.count, current, std::max(current, candidate.count)};
}

}  // namespace kivrel::calibration
