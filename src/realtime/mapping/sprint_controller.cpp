/*
 * Compares the sprint wanted now with what was done before, and returns the button actions that
 * make up the difference. wants_sprint judges the settings, direction and energy against active_
 * from the previous update, so active_ may change only after that call. The remembered button ids
 * let reset undo the sprint without the settings.
 */
#include "realtime/mapping/sprint_controller.h"

namespace kivrel {

SprintActions SprintButtonController::update(const SprintSettings& settings, bool forward, double energy, Seconds now) {
    const bool active = wants_sprint(settings, forward, energy, now);
    const auto button_in = [&](SprintMode mode) {
        return active && settings.mode == mode ? std::optional(settings.button_id) : std::nullopt;
    };

    SprintActions actions;
    // Comparing ids covers a start, an end and a changed button alike: going from button 3 to 5
    // releases 3 before it presses 5.
    if (const auto to_hold = button_in(SprintMode::hold); to_hold != held_button_id_) {
        if (held_button_id_) actions.push_back({SprintActionKind::release, *held_button_id_});
        if (to_hold) actions.push_back({SprintActionKind::press, *to_hold});
        held_button_id_ = to_hold;
    }
    if (settings.mode != SprintMode::hold && active != active_) {
        actions.push_back({SprintActionKind::click, settings.button_id});
    }
    toggled_button_id_ = button_in(SprintMode::toggle);
    active_ = active;
    return actions;
}

SprintActions SprintButtonController::reset() {
    SprintActions undo;
    if (held_button_id_) undo.push_back({SprintActionKind::release, *held_button_id_});
    if (toggled_button_id_) undo.push_back({SprintActionKind::click, *toggled_button_id_});
    *this = {};
    return undo;
}

bool SprintButtonController::wants_sprint(const SprintSettings& settings, bool forward, double energy, Seconds now) {
    const bool allowed = settings.enabled && forward;
    const bool energetic = energy >= settings.threshold;
    // The delay prolongs a sprint but cannot begin one, and losing the forward direction ends it
    // without delay.
    if (allowed && !energetic && active_ && settings.hold_delay > Seconds::zero()) {
        hold_elapsed_ = below_.read(now);
        return *hold_elapsed_ < settings.hold_delay;
    }
    // Energy that recovers clears the stopwatch, so the next dip gets the full delay again.
    below_.clear();
    hold_elapsed_.reset();
    return allowed && energetic;
}

}  // namespace kivrel
