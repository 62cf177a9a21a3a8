/*
 * Keeps the current command and a run of predictions that disagree with it, and switches once the
 * run is long enough. Each call first works out what the switch demands, then updates the run, and
 * reports both. The state carries over, so predictions must arrive in order.
 */
#include "realtime/inference/transition_filter.h"

#include <algorithm>
#include <cmath>

namespace kivrel {

double clamp_confidence(double confidence) { return std::isnan(confidence) ? 1.0 : std::clamp(confidence, 0.0, 1.0); }

namespace {

/// A prediction's confidence that is not a finite number vouches for nothing, so it passes no threshold.
double clamp_prediction_confidence(double confidence) {
    return std::isfinite(confidence) ? std::clamp(confidence, 0.0, 1.0) : 0.0;
}

}  // namespace

Transition TransitionFilter::apply(Command target, Freshness freshness, double confidence) {
    // Must come before any settling, because the demands depend on the command being left.
    Transition transition = demands_of(target, clamp_prediction_confidence(confidence));
    if (!enabled_ || target == current_) {
        settle_on(target);
    } else if (!transition.confidence_passed) {
        // A start that is not confident enough ends the run, even when the prediction is a held
        // one.
        pending_ = {};
    } else if (freshness == Freshness::fresh) {
        // A different target starts over: left, left, right counts 1, 2, 1. An empty run has
        // standby as its target but a count of zero, so a first stop also counts 1.
        pending_ = {target, pending_.target == target ? pending_.count + 1 : 1};
        if (pending_.count >= transition.required_count) settle_on(target);
    }
    transition.filtered = current_;
    transition.pending = pending_;
    return transition;
}

Transition TransitionFilter::demands_of(Command target, double confidence) const {
    if (target == current_) return {.raw = target};
    if (!target) {
        return {.raw = target, .type = SwitchType::stop, .required_count = rules_.stop_required};
    }
    if (current_) {
        // `at` throws std::out_of_range if the rules lack this pair of directions.
        return {.raw = target,
                .type = SwitchType::direction,
                .required_count = rules_.direction_required.at({*current_, *target})};
    }
    // Confidence is at most 1 and must exceed this, so a threshold of 1 blocks every start.
    const double threshold = rules_.start_confidence_threshold[*target];
    return {.raw = target,
            .type = SwitchType::start,
            .required_count = rules_.start_required[*target],
            .confidence_threshold = threshold,
            .confidence_passed = confidence > threshold};
}

void TransitionFilter::settle_on(Command command) {
    current_ = command;
    pending_ = {};
}

}  // namespace kivrel
