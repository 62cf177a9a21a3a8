// What the elevated deployment request needs of the interpreter: the host that starts the elevated copy, the
// operations that the copy runs, looked up when they run, and the forwarders to the legacy conversion.
#pragma once

#include "presets/driver/elevated_request.h"
#include "presets/driver/elevated_run.h"
#include "python/convert.h"

namespace kivrel::python {

/// A ControllerPreset, a preset id, or nothing for None and whatever else is given.
RequestedPreset requested_preset(nb::handle preset);

/// The running interpreter, and the host's entry script unless the host is a packaged executable.
RunningHost running_host();

/// Calls the function of that name in the conversion's module, which is looked up only now: that module loads
/// preset_installer.
nb::object forward_to_migrator(const char* name, nb::handle steamvr_root, nb::handle keywords);

/// The deployment, the conversion and the repair as the host's modules offer them, each called with the GIL. What
/// one raises comes back as an Error with Python's text for it.
ElevatedOperations elevated_operations();

}  // namespace kivrel::python
