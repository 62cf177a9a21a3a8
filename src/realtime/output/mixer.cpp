/*
 * Merges the model's direction and the fast path's energy into one command. A direction update
 * replaces the stored model, a window recomputes strengths, hold and sprint, and both end in
 * `compose`, which builds a snapshot from the stored state. So a new direction goes out with the
 * last window's strength, and a new window with the last direction. Nothing here locks, so calls
 * must come one at a time.
 */
#include "realtime/output/mixer.h"

#include <algorithm>
#include <span>
#include <utility>

namespace kivrel {
namespace {

struct EnergyWindow {
    std::span<const Point> points;
    std::size_t batches = 0;
};

/// The newest `size` points, out of as few batches as can hold them.
EnergyWindow newest(const FastWindow& window, std::size_t size) {
    const std::size_t wanted = (size + resampled_batch_points - 1) / resampled_batch_points;
    const std::size_t batches = std::min(wanted, window.batch_starts.size());
    // A size of at least 1 wants at least one batch, so zero means that the window has none, and
    // `last(0).front()` would have no element to read.
    if (batches == 0) return {};
    const auto points = std::span(window.points).subspan(std::span(window.batch_starts).last(batches).front());
    // Whole batches may hold more than was asked: of 12 points for a size of 10, the oldest 2 are
    // dropped. If there are fewer, all are used.
    return {points.last(std::min(size, points.size())), batches};
}

}  // namespace

OutputArbiterSnapshot MotionMixer::follow(DirectionUpdate update, const ArbiterSettings& settings, Instant now) {
    model_ = std::move(update);
    if (model_.raw_label.empty()) model_.raw_label = standby_label;
    if (model_.filtered_direction.empty()) model_.filtered_direction = standby_label;
    if (model_.model_consumed == unstamped) model_.model_consumed = now;
    return compose(OutputEvent::direction_update, settings, now);
}

OutputArbiterSnapshot MotionMixer::map(const FastWindow& window, const ArbiterSettings& settings, Instant now) {
    AccelJoystickConfig accel = settings.accel;
    // A configured 0 becomes 1, and 100 becomes 48. This clamped copy also goes to the motion and
    // hold calculations and into the snapshot.
    accel.window_size = std::clamp<std::int64_t>(accel.window_size, 1, fast_window_max_points);
    const auto [points, batches] = newest(window, static_cast<std::size_t>(accel.window_size));
    const double energy = calculate_accel_joystick_energy(points, feature_mode_);

    const double forward_mid = settings.thresholds.output_strengths[Direction::forward].mid;
    const auto motion_for = [&](std::string_view label) {
        return settings.thresholds.motion_for_label_accel(label, energy, accel);
    };
    const auto override_of = [&](const ThresholdMotion& motion) {
        return forward_speed1_override(motion, forward_mid, settings.speed1_position);
    };

    // Judges every configuration, so nothing below can fail.
    strengths_ = map_every<Direction>([&](Direction direction) {
        const ThresholdMotion motion = motion_for(display_text(direction));
        const std::optional<ThresholdMotion> overridden = override_of(motion);
        return overridden ? overridden->strength : motion.strength;
    });

    // Only the direction being travelled is smoothed.
    const Seconds timer_now = now.time_since_epoch();
    AccelJoystickHoldState held = hold_.update(motion_for(model_.filtered_direction), energy, accel, timer_now);
    const std::optional<ThresholdMotion> overridden = override_of(held.motion);
    // Applied after the hold has run, so the hold works on the mapped motion, while the sprint and
    // the stored strength see the override.
    if (overridden) held.motion = *overridden;
    if (const auto travelled = direction()) strengths_[*travelled] = held.motion.strength;
    SprintActions actions = sprint_.update(settings.sprint, held.motion.is_forward(), energy, timer_now);

    mapping_ = {
        .source = window.source_arrival,
        .updated = now,
        .batches = batches,
        .points = points.size(),
        .energy = energy,
        .accel = std::move(accel),
        .hold = std::move(held),
        .speed1_output = forward_speed1_output_for_position(forward_mid, settings.speed1_position),
        .speed1_override_applied = overridden.has_value(),
    };
    OutputArbiterSnapshot snapshot = compose(OutputEvent::fast_mapping_update, settings, now);
    // `compose` leaves the actions empty, so they go out with the window that caused them and are
    // not repeated by a direction update.
    snapshot.sprint.actions = std::move(actions);
    return snapshot;
}

SprintActions MotionMixer::reset() {
    hold_.reset();
    // The model's time stamps stay, so its age is still reported. The standby label holds until
    // the next direction update, whatever windows come before it.
    model_.filtered_direction = standby_label;
    strengths_ = {};
    return sprint_.reset();
}

// A model window 1.2 s old gives `fresh_energy_fallback`, one of 400 ms `normal`; the mode is only
// reported and does not alter the command.
OutputArbiterSnapshot MotionMixer::compose(OutputEvent event, const ArbiterSettings& settings, Instant now) const {
    const std::optional<Direction> travelled = direction();
    return {
        .event = event,
        .latency_mode = latency_mode_at(model_.model_window_source, now),
        .prediction_age = prediction_age(model_.model_window_source, now),
        .direction_age = age_if_stamped(model_.model_window_source, now),
        .mapping_age = age_if_stamped(mapping_.source, now),
        .model = model_,
        .mapping = mapping_,
        .speed1_position = settings.speed1_position,
        .command = {travelled, travelled ? strengths_[*travelled] : 0.0},
        .sprint = {.enabled = settings.sprint.enabled,
                   .hold_delay = settings.sprint.hold_delay,
                   .holding = sprint_.holding(),
                   .hold_elapsed = sprint_.hold_elapsed()},
        .keyboard_mode = settings.keyboard_mode,
        .sprint_key = settings.sprint_key,
        .updated = now,
    };
}

}  // namespace kivrel
