/*
 * Replays an earlier motion for a limited time when the energy crosses a threshold. Each update
 * first resets on a change of direction, then runs the stage for the second threshold, and runs
 * the one for the first only if the second has not replaced the motion. The stages amend one
 * shared state and keep their remembered motions and stopwatches between updates.
 */
#include "realtime/mapping/hold_controller.h"

namespace kivrel {

AccelJoystickHoldState AccelJoystickHoldController::update(const ThresholdMotion& motion, double energy,
                                                           const AccelJoystickConfig& config, Seconds now) {
    // Left and right share a threshold group, so the name has to tell them apart. Labels without a
    // direction all count as none: going from standby to unknown resets nothing.
    const auto direction_name = motion.threshold_group.text().empty() ? std::nullopt : std::optional(motion.name);
    if (direction_name != direction_name_) {
        reset();
        direction_name_ = direction_name;
    }

    AccelJoystickHoldState state{.motion = motion};
    threshold2_.smooth(state, energy, config, now);
    // Set before the early return, so that it is reported during a second-threshold delay too, and
    // before the first stage, which reads it.
    state.threshold1_delay = threshold1_.delay(state.motion, config);
    if (state.threshold2_holding || state.threshold2_rising) return state;

    // The wearer has stopped out of a run and sat through one hold already; a second would add to the overshoot.
    const bool fall_hold_ended = state.threshold2_elapsed.has_value();
    if (fall_hold_ended && energy < motion.threshold_low) {
        // Without its memory the first stage has nothing to replay, so the low motion goes out at
        // once and stays until the energy recovers.
        threshold1_ = {};
    } else {
        threshold1_.smooth(state, energy, config, now);
    }
    return state;
}

Seconds AccelJoystickHoldController::Threshold1::delay(const ThresholdMotion& motion,
                                                       const AccelJoystickConfig& config) const {
    return config.hold_delay_for_motion(last_above_ ? *last_above_ : motion);
}

void AccelJoystickHoldController::Threshold1::smooth(AccelJoystickHoldState& state, double energy,
                                                     const AccelJoystickConfig& config, Seconds now) {
    const double threshold = state.motion.threshold_low;
    const bool below = threshold > 0.0 && energy < threshold;
    if (!below) {
        *this = {};
        // Not being below also covers a zero threshold and a NaN energy, and neither may be
        // remembered as a motion above the threshold.
        if (state.motion.is_moving && threshold > 0.0 && energy >= threshold) {
            last_above_ = state.motion;
            state.threshold1_delay = config.hold_delay_for_motion(state.motion);
        }
    } else if (last_above_ && state.threshold1_delay > Seconds::zero()) {
        // With a delay of 0.5 s and a dip first seen at 10.0, the update at 10.25 still replays
        // the old motion; the one at 10.5 forgets it and lets the given motion out.
        if (const Seconds elapsed = dip_.read(now); elapsed < state.threshold1_delay) {
            state.motion = *last_above_;
            state.threshold1_holding = true;
            state.threshold1_elapsed = elapsed;
        } else {
            *this = {};
        }
    } else {
        dip_.clear();
    }
}

void AccelJoystickHoldController::Threshold2::smooth(AccelJoystickHoldState& state, double energy,
                                                     const AccelJoystickConfig& config, Seconds now) {
    if (!state.motion.is_forward() || state.motion.threshold_high <= 0.0) {
        *this = {};
    } else if (energy >= state.motion.threshold_high) {
        delay_rise(state, config.forward_threshold2_rise_delay, now);
    } else if (energy < state.motion.threshold_high) {
        delay_fall(state, config.forward_threshold2_hold_delay, now);
    }  // A NaN on either side is neither: the state stays as it was, and the given motion goes out.
}

void AccelJoystickHoldController::Threshold2::delay_rise(AccelJoystickHoldState& state, Seconds delay, Seconds now) {
    fall_.clear();
    // Only a climb from a known lower motion is delayed. After a reset a high motion goes out at
    // once, and so does one that returns during a fall hold, as last_high_ is still present.
    if (!last_high_ && last_below_high_) {
        if (const Seconds elapsed = rise_.read(now); elapsed < delay) {
            state.motion = *last_below_high_;
            state.threshold2_rising = true;
            state.threshold2_rise_elapsed = elapsed;
            return;
        }
    }
    last_high_ = state.motion;
    rise_.clear();
}

void AccelJoystickHoldController::Threshold2::delay_fall(AccelJoystickHoldState& state, Seconds delay, Seconds now) {
    rise_.clear();
    // Refreshed even during a hold, so that the next delayed rise replays the latest lower motion.
    last_below_high_ = state.motion;
    if (!last_high_) return;
    state.threshold2_elapsed = fall_.read(now);
    if (*state.threshold2_elapsed < delay) {
        state.motion = *last_high_;
        state.threshold2_holding = true;
    } else {
        // The elapsed time stays in the state while threshold2_holding is false; by that pair
        // update() knows that the hold has just ended.
        last_high_.reset();
        fall_.clear();
    }
}

}  // namespace kivrel
