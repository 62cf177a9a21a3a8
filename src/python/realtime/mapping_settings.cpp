#include "python/realtime/mapping_settings.h"

#include <fmt/format.h>

#include <algorithm>

namespace kivrel::python {
namespace {

constexpr std::int64_t largest_energy_window = 48;
constexpr double least_power_gamma = 1.001;

template <class Value>
Value setting_or(nb::handle settings, const std::string& name, auto convert, Value fallback) {
    const std::optional<nb::object> value = find_attribute(settings, name.c_str());
    return value ? Value(convert(*value)) : std::move(fallback);
}

/// As in "forward_strength_low".
std::string setting_name(NamedEnum auto owner, std::string_view suffix) {
    return fmt::format("{}_{}", name_of(owner), suffix);
}

double required_float(nb::handle settings, const std::string& name) { return as_float(settings.attr(name.c_str())); }

double finite_setting(nb::handle settings, const std::string& name, double fallback) {
    return finite_float(setting_or(settings, name, from_python<double>, fallback), fallback);
}

Seconds delay_setting(nb::handle settings, const std::string& name, Seconds fallback = default_hold_delay) {
    return Seconds{std::max(0.0, finite_setting(settings, name, fallback.count()))};
}

std::int64_t window_size_setting(nb::handle settings, std::int64_t fallback) {
    const std::optional<nb::object> value = find_attribute(settings, "accel_joystick_window_size");
    if (!value || !as_bool(*value)) return fallback;
    return std::clamp<std::int64_t>(as_saturated_int(*value), 1, largest_energy_window);
}

bool sprint_enabled(nb::handle settings) {
    return attribute_or_zero(settings, "dash_trigger_mapping_enabled", as_bool);
}

double sprint_threshold(nb::handle settings) { return setting_or(settings, "sprint_energy_threshold", as_float, 0.0); }

std::int64_t sprint_button_id(nb::handle settings) {
    return setting_or(settings, "dash_trigger_id", as_saturated_int, std::int64_t{0});
}

Choice<SprintMode> sprint_mode(nb::handle settings) {
    return setting_or<Choice<SprintMode>>(settings, "dash_trigger_mode", as_text, SprintMode::hold);
}

/// Reads no setting beyond the first that decides the answer.
bool sprint_is_valid(nb::handle settings) {
    if (!sprint_enabled(settings)) return true;
    const double threshold = sprint_threshold(settings);
    return threshold >= required_float(settings, "forward_threshold_high") && is_button(sprint_button_id(settings)) &&
           sprint_mode(settings).known();
}

}  // namespace

nb::object stored_energy_mode(nb::handle settings, ThresholdGroup group) {
    return settings.attr(setting_name(group, "energy_mode").c_str());
}

PerGroup<ThresholdConfig> settings_to_thresholds(nb::handle settings) {
    return map_every<ThresholdGroup>([&](ThresholdGroup group) {
        return ThresholdConfig{
            .mode = Choice<EnergyMode>(as_text(stored_energy_mode(settings, group))),
            .min_energy = setting_or(settings, setting_name(group, "energy_min"), as_float, 0.0),
            .max_energy = required_float(settings, setting_name(group, "energy_max")),
            .threshold_low = required_float(settings, setting_name(group, "threshold_low")),
            .threshold_high = required_float(settings, setting_name(group, "threshold_high")),
        };
    });
}

PerDirection<OutputStrengthConfig> settings_to_output_strengths(nb::handle settings) {
    return map_every<Direction>([&](Direction direction) {
        return OutputStrengthConfig{
            .low = required_float(settings, setting_name(direction, "strength_low")),
            .mid = required_float(settings, setting_name(direction, "strength_mid")),
            .high = required_float(settings, setting_name(direction, "strength_high")),
        };
    });
}

AccelJoystickConfig settings_to_accel_joystick(nb::handle settings) {
    AccelJoystickConfig config;
    const std::string curve = attribute_or_zero(settings, "accel_joystick_mapping_curve", as_text);
    config.curve = named<JoystickCurve>(curve).value_or(JoystickCurve::linear);
    config.window_size = window_size_setting(settings, config.window_size);
    config.power_gamma =
        std::max(least_power_gamma, finite_setting(settings, "accel_joystick_power_gamma", config.power_gamma));

    // Older settings have one delay for all directions.
    const Seconds legacy_hold_delay = delay_setting(settings, "accel_joystick_hold_delay_seconds");
    config.hold_delay_by_direction = map_every<Direction>([&](Direction direction) {
        return delay_setting(settings, fmt::format("accel_joystick_{}_hold_delay_seconds", name_of(direction)),
                             legacy_hold_delay);
    });
    config.forward_threshold2_rise_delay =
        delay_setting(settings, "accel_joystick_forward_threshold2_rise_delay_seconds");
    config.forward_threshold2_hold_delay =
        delay_setting(settings, "accel_joystick_forward_threshold2_hold_delay_seconds");
    return config;
}

SprintSettings settings_to_sprint(nb::handle settings) {
    return {.enabled = sprint_enabled(settings),
            .threshold = sprint_threshold(settings),
            .mode = sprint_mode(settings),
            .button_id = sprint_button_id(settings),
            .hold_delay = setting_or(settings, "dash_trigger_hold_delay_seconds", as_float, default_hold_delay)};
}

bool thresholds_are_valid(nb::handle settings) {
    // All are read before any decides, so that an unreadable setting is never hidden behind an invalid one.
    const ThresholdController controller{settings_to_thresholds(settings), settings_to_output_strengths(settings)};
    const bool sprint_valid = sprint_is_valid(settings);
    const AccelJoystickConfig accel = settings_to_accel_joystick(settings);
    return controller.is_valid() && sprint_valid && accel.is_valid();
}

std::optional<VirtualKey> as_virtual_key(nb::handle value) {
    try {
        return virtual_key(as_int(value));
    } catch (const nb::python_error& error) {
        if (error.matches(PyExc_TypeError) || error.matches(PyExc_ValueError) || error.matches(PyExc_OverflowError)) {
            return std::nullopt;
        }
        throw;
    }
}

VirtualKey settings_to_sprint_key(nb::handle settings) {
    return attribute_or_zero(settings, "keyboard_sprint_virtual_key", as_virtual_key).value_or(VirtualKey::shift);
}

}  // namespace kivrel::python
