// app.label_router: from a label to a stick position at a fixed speed.
#include "python/module.h"
#include "python/realtime/motion_command.h"

namespace kivrel::python {

NB_MODULE(label_router, handle) {
    Module module(handle, "Maps a motion label to a stick position, at the fixed speeds of the settings.");
    module.record<MotionCommand>("A stick position, and the label that it stands for.");
    module.function(
        "map_label_to_motion(label, settings)",
        [](std::optional<std::string_view> label, nb::handle settings) {
            return map_label_to_motion(label.value_or(standby_label), settings);
        },
        "The label's MotionCommand; standby for None and for a label that is not known.");
}

}  // namespace kivrel::python
