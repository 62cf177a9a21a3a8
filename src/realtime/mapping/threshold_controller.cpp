/*
 * Maps a label and an energy to a motion. The label gives a direction, whose group selects the
 * thresholds and which itself selects the output strengths; the resulting strength then scales the
 * direction's unit vector. Configurations are checked on the way, so an invalid one throws only
 * when a label needs it.
 */
#include "realtime/mapping/threshold_controller.h"

#include <fmt/format.h>

#include <algorithm>

#include "support/errors.h"

namespace kivrel {
namespace {

ThresholdConfig usable_thresholds(const ThresholdController& controller, ThresholdGroup group) {
    const ThresholdConfig& stored = controller.configs[group];
    if (stored.is_valid()) return stored;
    if (!controller.allow_uncalibrated) throw ValueError(fmt::format("阈值配置无效: {}", display_text(group)));
    const double ceiling = 1.0 > stored.max_energy ? 1.0 : stored.max_energy;
    return {.mode = stored.mode.known().value_or(EnergyMode::magnitude_mean),
            .max_energy = ceiling,
            .threshold_high = ceiling};
}

}  // namespace

LabelRoute route_of_label(std::string_view label) {
    // Labels that share a direction share its name too: both "走路" and "跑步" come out as "前进".
    if (const std::optional<Direction> direction = direction_of_label(label)) {
        return {direction, display_text(*direction)};
    }
    return {std::nullopt, label == standby_label ? standby_label : unknown_label};
}

ThresholdMotion ThresholdController::motion_for_label_accel(std::string_view label, double energy,
                                                            const AccelJoystickConfig& accel) const {
    const auto [direction, name] = route_of_label(label);
    ThresholdMotion motion{
        .name = std::string(name), .energy = energy, .energy_mode = std::string("accel_").append(accel.curve.text())};
    // Returns ahead of the checks, so standby and unknown labels work even with invalid
    // configurations.
    if (!direction) return motion;

    const ThresholdConfig thresholds = usable_thresholds(*this, group_of(*direction));
    const OutputStrengthConfig& output = output_strengths[*direction];
    if (!output.is_valid()) throw ValueError(fmt::format("摇杆输出配置无效: {}", display_text(*direction)));

    motion.strength = accel_joystick_strength(energy, thresholds, output, accel);
    motion.threshold_group = group_of(*direction);
    motion.threshold_low = thresholds.threshold_low;
    motion.threshold_high = thresholds.threshold_high;
    // Strength and thresholds are filled in by now, so a motion at rest still reports them.
    if (suppress_output || motion.strength <= 0.0) return motion;

    // Left at strength 0.5 gives x = -0.5 and y = 0.
    motion.x = unit_vector(*direction).x * motion.strength;
    motion.y = unit_vector(*direction).y * motion.strength;
    motion.is_moving = true;
    return motion;
}

bool ThresholdController::is_valid() const {
    return std::ranges::all_of(configs.values, &ThresholdConfig::is_valid) &&
           std::ranges::all_of(output_strengths.values, &OutputStrengthConfig::is_valid);
}

}  // namespace kivrel
