// The mapping's values as Python sees them.
#pragma once

#include "python/record.h"
#include "realtime/mapping/hold_controller.h"
#include "realtime/mapping/sprint_controller.h"

namespace kivrel::python {

/// Any object comes in, by its text: it is for `is_valid` to object.
template <NamedEnum Enum>
struct Convert<Choice<Enum>> {
    static nb::object to_python(const Choice<Enum>& choice) { return python::to_python(choice.text()); }
    static Choice<Enum> from_python(nb::handle object) { return Choice<Enum>(as_text(object)); }
};

/// A map keyed by the enum's texts. A key that is missing on the way in has the zero value.
template <NamedEnum Enum, class Value>
struct Convert<EnumMap<Enum, Value>> {
    static nb::object to_python(const EnumMap<Enum, Value>& values) {
        nb::dict map;
        for (const Enum key : every<Enum>) put(map, {{name_of(key), values[key]}});
        return map;
    }
    static EnumMap<Enum, Value> from_python(nb::handle map) {
        return map_every<Enum>(
            [&](Enum key) { return python::from_python<Value>(call_method(map, "get", key, Value{})); });
    }
};

/// The user's text for each of the enum's own.
template <NamedEnum Enum>
auto display_texts() {
    return map_every<Enum>([](Enum key) { return display_text(key); });
}

/// The user's text for each button id.
inline nb::dict button_table() {
    nb::dict table;
    for (int id = 0; const std::string_view label : button_labels) table[to_python(id++)] = to_python(label);
    return table;
}

template <>
struct Record<ThresholdConfig> {
    static constexpr auto module = "app.gait_thresholds";
    static constexpr auto name = "ThresholdConfig";
    static constexpr std::tuple fields{
        Field{"mode", &ThresholdConfig::mode},
        Field{"min_energy", &ThresholdConfig::min_energy},
        Field{"max_energy", &ThresholdConfig::max_energy},
        Field{"threshold_low", &ThresholdConfig::threshold_low},
        Field{"threshold_high", &ThresholdConfig::threshold_high},
    };
};

template <>
struct Record<OutputStrengthConfig> {
    static constexpr auto module = "app.gait_thresholds";
    static constexpr auto name = "OutputStrengthConfig";
    static constexpr std::tuple fields{
        Field{"low", &OutputStrengthConfig::low},
        Field{"mid", &OutputStrengthConfig::mid},
        Field{"high", &OutputStrengthConfig::high},
    };
};

template <>
struct Record<ThresholdMotion> {
    static constexpr auto module = "app.gait_thresholds";
    static constexpr auto name = "ThresholdMotion";
    static constexpr std::tuple fields{
        Field{"x", &ThresholdMotion::x},
        Field{"y", &ThresholdMotion::y},
        Field{"is_moving", &ThresholdMotion::is_moving},
        Field{"name", &ThresholdMotion::name},
        Field{"strength", &ThresholdMotion::strength},
        Field{"energy", &ThresholdMotion::energy},
        Field{"energy_mode", &ThresholdMotion::energy_mode},
        Field{"threshold_group", &ThresholdMotion::threshold_group},
        Field{"threshold_low", &ThresholdMotion::threshold_low},
        Field{"threshold_high", &ThresholdMotion::threshold_high},
    };
};

template <>
struct Record<AccelJoystickConfig> {
    static constexpr auto module = "app.gait_thresholds";
    static constexpr auto name = "AccelJoystickConfig";
    static constexpr std::tuple fields{
        Field{"curve", &AccelJoystickConfig::curve},
        Field{"window_size", through<UnboundedInteger>(&AccelJoystickConfig::window_size)},
        Field{"power_gamma", &AccelJoystickConfig::power_gamma},
        Field{"hold_delay_seconds_by_direction", &AccelJoystickConfig::hold_delay_by_direction},
        Field{"forward_threshold2_rise_delay_seconds", &AccelJoystickConfig::forward_threshold2_rise_delay},
        Field{"forward_threshold2_hold_delay_seconds", &AccelJoystickConfig::forward_threshold2_hold_delay},
    };
};

template <>
struct Record<AccelJoystickHoldState> {
    static constexpr auto module = "app.gait_thresholds";
    static constexpr auto name = "AccelJoystickHoldState";
    static constexpr std::tuple fields{
        Field{"motion", &AccelJoystickHoldState::motion},
        Field{"threshold1_holding", &AccelJoystickHoldState::threshold1_holding, defaulted},
        Field{"threshold1_elapsed_seconds", &AccelJoystickHoldState::threshold1_elapsed, defaulted},
        Field{"threshold1_delay_seconds", &AccelJoystickHoldState::threshold1_delay, defaulted},
        Field{"threshold2_holding", &AccelJoystickHoldState::threshold2_holding, defaulted},
        Field{"threshold2_elapsed_seconds", &AccelJoystickHoldState::threshold2_elapsed, defaulted},
        Field{"threshold2_rising", &AccelJoystickHoldState::threshold2_rising, defaulted},
        Field{"threshold2_rise_elapsed_seconds", &AccelJoystickHoldState::threshold2_rise_elapsed, defaulted},
    };
};

template <>
struct Record<SprintButtonAction> {
    static constexpr auto module = "app.dash_trigger";
    static constexpr auto name = "SprintButtonAction";
    static constexpr std::tuple fields{
        Field{"kind", &SprintButtonAction::kind},
        Field{"button_id", &SprintButtonAction::button_id},
    };
};

}  // namespace kivrel::python
