// The host's settings record, read into the mapping's own values. What a read raises reaches the caller.
#pragma once

#include "python/call.h"
#include "realtime/mapping/sprint_controller.h"
#include "realtime/mapping/threshold_controller.h"
#include "realtime/output/virtual_key.h"

namespace kivrel::python {

/// The very object that the host stored.
nb::object stored_energy_mode(nb::handle settings, ThresholdGroup group);

/// As stored, valid or not.
PerGroup<ThresholdConfig> settings_to_thresholds(nb::handle settings);
PerDirection<OutputStrengthConfig> settings_to_output_strengths(nb::handle settings);

/// Always valid: what is missing or out of range is replaced.
AccelJoystickConfig settings_to_accel_joystick(nb::handle settings);

/// As stored, with a default for each that is missing.
SprintSettings settings_to_sprint(nb::handle settings);

/// Whether thresholds, strengths and the sprint agree with one another.
bool thresholds_are_valid(nb::handle settings);

/// The key whose code is `int(value)`; nothing if that fails or is no key's code.
std::optional<VirtualKey> as_virtual_key(nb::handle value);

/// Shift unless the settings name another key.
VirtualKey settings_to_sprint_key(nb::handle settings);

}  // namespace kivrel::python
