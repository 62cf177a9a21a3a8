// Direction from the model, strength from the fast path.
#pragma once

#include "realtime/output/snapshot.h"

namespace kivrel {

/// The arbiter's decisions, without its threads, clocks and devices.
class MotionMixer {
public:
    explicit MotionMixer(Choice<AccelerationFrame> feature_mode) : feature_mode_(std::move(feature_mode)) {}

    /// The new direction has a strength at once: each window leaves one for all four.
    OutputArbiterSnapshot follow(DirectionUpdate update, const ArbiterSettings& settings, Instant now);

    /// Throws ValueError, and changes nothing, if the feature mode or a configuration is invalid.
    OutputArbiterSnapshot map(const FastWindow& window, const ArbiterSettings& settings, Instant now);

    /// Forgets direction, strengths and holds. Returns what undoes the sprint.
    [[nodiscard]] SprintActions reset();

private:
    OutputArbiterSnapshot compose(OutputEvent event, const ArbiterSettings& settings, Instant now) const;
    std::optional<Direction> direction() const { return direction_of_label(model_.filtered_direction); }

    Choice<AccelerationFrame> feature_mode_;
    DirectionUpdate model_ = OutputArbiterSnapshot{}.model;
    WindowMapping mapping_;
    PerDirection<double> strengths_;
    AccelJoystickHoldController hold_;
    SprintButtonController sprint_;
};

}  // namespace kivrel
