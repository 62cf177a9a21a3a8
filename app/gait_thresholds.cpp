// app.gait_thresholds: from a window of points to an energy, and from a label and an energy to a stick position.
#include <nanobind/ndarray.h>

#include "python/module.h"
#include "python/realtime/energy_window.h"
#include "python/realtime/mapping_records.h"
#include "python/realtime/mapping_settings.h"
#include "realtime/mapping/forward_speed1.h"

namespace kivrel::python {
namespace {

/// The host gets each mode back as it stored it, even one that is no text.
nb::object thresholds_map(nb::handle settings, const PerGroup<ThresholdConfig>& configs) {
    // The numbers come from the parsed configs, but the mode is read from the settings once more:
    // a parsed EnergyMode could not give back a text that names no mode.
    return to_python(map_every<ThresholdGroup>([&](ThresholdGroup group) {
        const ThresholdConfig& config = configs[group];
        // The arguments are positional and must follow the field order of the Python class: mode,
        // min_energy, max_energy, threshold_low, threshold_high. Four of them are numbers, so a
        // swapped pair would raise no error.
        return call(record_class<ThresholdConfig>(), stored_energy_mode(settings, group), config.min_energy,
                    config.max_energy, config.threshold_low, config.threshold_high);
    }));
}

void publish_thresholds(Module& module) {
    module.constant("ENERGY_MODES", display_texts<EnergyMode>());
    module.constant("THRESHOLD_GROUPS", display_texts<ThresholdGroup>());
    module.constant("OUTPUT_DIRECTIONS", display_texts<Direction>());
    module.constant("ACCEL_JOYSTICK_CURVES", display_texts<JoystickCurve>());

    module.record<ThresholdConfig>("The energy range and the two thresholds of one group of directions.")
        .method(
            "is_valid(self)", [](const ThresholdConfig& self) { return self.is_valid(); },
            "Whether the mode is known and 0 <= min_energy <= threshold_low < threshold_high <= max_energy.");
    module.record<OutputStrengthConfig>("One direction's stick strength in each band of energy.")
        .method(
            "is_valid(self)", [](const OutputStrengthConfig& self) { return self.is_valid(); },
            "Whether 0 <= low <= mid <= high <= 1.");
    module.record<ThresholdMotion>("A stick position, and what it was made from.");

    // The settings are passed twice, once to be parsed and once as the source of the stored modes.
    module.function(
        "settings_to_thresholds(settings)",
        [](nb::handle settings) { return thresholds_map(settings, settings_to_thresholds(settings)); },
        "The ThresholdConfig of each group, valid or not.");
    module.function("settings_to_output_strengths(settings)", settings_to_output_strengths,
                    "The OutputStrengthConfig of each direction, valid or not.");
    module.function("thresholds_are_valid(settings)", thresholds_are_valid,
                    "Whether the thresholds, the strengths and the sprint settings are all usable.");
    module.function(
        "strength_for_energy(energy, config, output_config=None)",
        [](double energy, const ThresholdConfig& config, std::optional<OutputStrengthConfig> output) {
            // An omitted output_config and an explicit None both arrive as an empty optional and
            // get the default strengths.
            return strength_for_energy(energy, config, output.value_or(OutputStrengthConfig{}));
        },
        "The strength of the energy's band; without output_config 0.2, 0.5 or 1.0.");
    module.function("finite_float(value, fallback=0.0)", finite_float, "The value if it is finite, else the fallback.");
}

/// A float32 table with one row of x, y and z for each step.
nb::object steps_table(const std::vector<AccelerationStep>& steps) {
    // Lives on the heap because the array returned to Python refers to this memory after the
    // function has ended.
    auto* values = new std::vector<float>();
    values->reserve(steps.size() * 3);
    // x, y and z go in row by row, which is the layout that the shape below expects: 4 steps make
    // 12 floats and a table of 4 by 3.
    for (const AccelerationStep& step : steps) values->insert(values->end(), {step.x, step.y, step.z});
    // From here on the capsule owns the vector and deletes it when the last array that refers to
    // it is gone. Nothing else may delete it, and it must not grow any more, since growing could
    // move the data away from under the array.
    const nb::capsule owner(values, [](void* held) noexcept { delete static_cast<std::vector<float>*>(held); });
    return nb::cast(nb::ndarray<nb::numpy, float>(values->data(), {steps.size(), 3}, owner));
}

void publish_energies(Module& module) {
    // Read once, while the module is being made. The functions below outlive this one, so they
    // capture the count by value; a later change to CSV_SENSOR_COLUMNS does not reach them.
    const nb::object column_names = import_module("app.sensor_protocol").attr("CSV_SENSOR_COLUMNS");
    const std::size_t columns = nb::len(column_names);
    module.function(
        "_acceleration_differences(window, feature_mode='raw_imu')",
        [columns](nb::handle window, std::string_view feature_mode) -> nb::object {
            const auto steps =
                acceleration_differences(read_energy_window(window, columns), Choice<AccelerationFrame>(feature_mode));
            // None stands for a window that cannot be evaluated, so a caller has to test for it
            // before unpacking left and right.
            if (!steps) return nb::none();
            return to_python(std::tuple{steps_table(steps->left), steps_table(steps->right)});
        },
        "Each sensor's change of acceleration from row to row, left then right; None if there are too few rows or "
        "columns.");
    // Shared by the two functions below. It holds nothing but the column count, so each can keep a
    // copy of its own.
    const auto energy = [columns](nb::handle window, std::string_view mode, std::string_view feature_mode) {
        return calculate_window_energy(read_energy_window(window, columns), Choice<EnergyMode>(mode),
                                       Choice<AccelerationFrame>(feature_mode));
    };
    module.function("calculate_window_energy(window, mode, feature_mode='raw_imu')", energy,
                    "The energy of the rows by one of ENERGY_MODES; 0.0 if there are too few rows or columns.");
    module.function(
        "calculate_accel_joystick_energy(window, feature_mode='raw_imu')",
        [energy](nb::handle window, std::string_view feature_mode) {
            // The mode is turned into its name and parsed again, because the shared lambda takes
            // texts as the host gives them. That keeps one path for both functions, so this energy
            // equals calculate_window_energy with the same mode.
            return energy(window, name_of(EnergyMode::magnitude_mean), feature_mode);
        },
        "The energy that drives the stick: the mean change of acceleration from row to row.");
}

// Takes the Python object and not the converted config, since the check needs the host's own map.
bool accel_joystick_is_valid(nb::handle self) {
    // The host's map may have keys that are no direction, and their delays count too.
    const auto delays =
        from_python<std::vector<Seconds>>(call_method(self.attr("hold_delay_seconds_by_direction"), "values"));
    // Both parts must hold. A config whose known directions are fine still fails if an extra key
    // in the map has a delay that is_valid_delay rejects. An empty map passes the second part, as
    // it has nothing to reject.
    return from_python<AccelJoystickConfig>(self).is_valid() && std::ranges::all_of(delays, is_valid_delay);
}

void publish_accel_joystick(Module& module) {
    module.record<AccelJoystickConfig>("The stick's curve below the first threshold, and the delays that smooth it.")
        .method("is_valid(self)", accel_joystick_is_valid,
                "Whether the curve is known, the window not empty, gamma above 1 and no delay negative.")
        .method(
            "hold_delay_for_motion(self, motion)",
            [](const AccelJoystickConfig& self, const std::optional<ThresholdMotion>& motion) {
                // The motion may be None, which gives a delay of zero instead of an error.
                return motion ? self.hold_delay_for_motion(*motion) : Seconds::zero();
            },
            "The hold delay of the direction in which the motion points, else 0.0.");
    module.function("settings_to_accel_joystick(settings)", settings_to_accel_joystick,
                    "A valid AccelJoystickConfig: what is missing or out of range is replaced.");
    module.function("accel_joystick_strength(energy, threshold_config, output_config, accel_config)",
                    accel_joystick_strength,
                    "Follows the curve below the first threshold and the bands above. 0.0 for an invalid config.");

    module.record<AccelJoystickHoldState>("The motion to output, and which delay, if any, chose it.");
    // The motions and timers live in C++ state that `__init__` places in the instance. A Python
    // subclass with its own `__init__` must therefore call this one before update or reset. As
    // update depends on what came before, two independent streams of motion need two controllers.
    module.plain_class("AccelJoystickHoldController", "Smooths the stick where the energy crosses a threshold.")
        .method(
            "__init__(self)", [](nb::handle self) { emplace_state<AccelJoystickHoldController>(self); },
            "Remembers nothing yet.")
        .method("update(self, motion, energy, config, *, now)", &AccelJoystickHoldController::update,
                "The AccelJoystickHoldState at the time now, in seconds of any one clock.")
        .method("reset(self)", &AccelJoystickHoldController::reset, "Forgets every motion and timer.");
}

void construct_controller(nb::handle self, nb::handle settings, bool allow_uncalibrated, bool suppress_output) {
    const ThresholdController controller{settings_to_thresholds(settings), settings_to_output_strengths(settings),
                                         allow_uncalibrated, suppress_output};
    // The state gets a copy, and the local one goes on to fill the attributes below.
    emplace_state<ThresholdController>(self, controller);
    // These attributes only mirror the state for the host to read. motion_for_label_accel works on
    // the C++ controller, so assigning a new value to configs or allow_uncalibrated afterwards
    // does not change any motion; new settings need a new controller.
    self.attr("configs") = thresholds_map(settings, controller.configs);
    self.attr("output_strengths") = to_python(controller.output_strengths);
    self.attr("allow_uncalibrated") = to_python(allow_uncalibrated);
    self.attr("suppress_output") = to_python(suppress_output);
}

/// Standby and the labels that are not known have no group and no output direction.
auto label_to_group(nb::handle /*cls*/, std::optional<std::string_view> label) {
    // A missing label is treated as unknown_label and takes the same route, so None needs no case
    // of its own. The route has a motion name even where it has no direction.
    const auto [direction, name] = route_of_label(label.value_or(unknown_label));
    const StickVector signs = direction ? unit_vector(*direction) : StickVector{};
    // The two absent values differ: without a direction the group is None, but the direction is an
    // empty text. The motion name is passed on in both cases.
    return std::tuple{direction ? std::optional(name_of(group_of(*direction))) : std::nullopt,
                      direction ? name_of(*direction) : std::string_view(), name, signs.x, signs.y};
}

void publish_controller(Module& module) {
    module.plain_class("ThresholdController", "Turns a label and an energy into a ThresholdMotion.")
        .method("__init__(self, settings, *, allow_uncalibrated=False, suppress_output=False)", construct_controller,
                "Reads the settings once. allow_uncalibrated stands in for invalid thresholds.")
        .method(
            "motion_for_label_accel(self, label, energy, accel_config)",
            [](const Self<ThresholdController>& self, std::optional<std::string_view> label, double energy,
               const AccelJoystickConfig& accel) {
                // The same substitution as in label_to_group, so both methods agree on what None
                // means.
                return self->motion_for_label_accel(label.value_or(unknown_label), energy, accel);
            },
            "Raises ValueError if the label's thresholds or strengths are invalid.")
        .class_method("_label_to_group(cls, label)", label_to_group,
                      "The label's group, output direction, motion name and the signs of x and y.");
}

void publish_forward_speed1(Module& module) {
    module.function("normalize_forward_speed1_position(position)", normalize_forward_speed1_position,
                    "The position within 0 to 1; 0.5 if it is not finite.");
    // With a base_output of 0.4, position 0.25 gives 0.2, halfway from 0 to 0.4, and position 0.75
    // gives 0.7, halfway from 0.4 to 1.
    module.function("forward_speed1_output_for_position(base_output, position)", forward_speed1_output_for_position,
                    "0 at position 0, base_output at 0.5 and 1 at 1, linear in between.");
    module.function(
        "apply_forward_speed1_override(motion, *, base_output, position)",
        [](nb::handle motion, double base_output, double position) {
            // Works on a converted copy, so the host's motion is never changed in place. An empty
            // result means that the override does not apply.
            const auto scaled = forward_speed1_override(from_python<ThresholdMotion>(motion), base_output, position);
            // borrow adds a reference to the object that came in, so the host can tell with `is`
            // that nothing was overridden.
            return scaled ? to_python(*scaled) : nb::borrow(motion);
        },
        "A forward motion of the middle band at the position's strength; any other as the very same object.");
}

}  // namespace

NB_MODULE(gait_thresholds, handle) {
    Module module(handle, "Measures how hard the wearer moves and maps that to the strength of the stick.");
    // Comes first because ThresholdConfig, OutputStrengthConfig and ThresholdMotion are published
    // here, and the later steps take or return them.
    publish_thresholds(module);
    publish_energies(module);
    publish_accel_joystick(module);
    publish_controller(module);
    publish_forward_speed1(module);
}

}  // namespace kivrel::python
