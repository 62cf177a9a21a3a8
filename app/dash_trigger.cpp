// app.dash_trigger: when the sprint button is pressed, released or clicked.
#include "platform/clock.h"
#include "python/module.h"
#include "python/realtime/mapping_records.h"

namespace kivrel::python {
namespace {

using Controller = const Self<SprintButtonController>&;

nb::list update(Controller self, bool enabled, bool forward, double energy, double threshold, std::string_view mode,
                std::int64_t button_id, Seconds hold_delay, std::optional<Seconds> now) {
    const SprintSettings settings{enabled, threshold, Choice<SprintMode>(mode), button_id, hold_delay};
    return to_list(self->update(settings, forward, energy, now.value_or(platform::now().time_since_epoch())));
}

}  // namespace

NB_MODULE(dash_trigger, handle) {
    Module module(handle, "Decides from the energy of forward motion when to sprint. It touches no device.");
    module.constant("DASH_TRIGGER_MODES", display_texts<SprintMode>());
    module.constant("KIVRELS_BUTTONS", button_table());
    module.record<SprintButtonAction>("A 'press', 'release' or 'click' of one button.");

    module.plain_class("SprintButtonController", "Sprints while forward energy is at or above a threshold.")
        .method(
            "__init__(self)", [](nb::handle self) { emplace_state<SprintButtonController>(self); }, "Starts idle.")
        .method(
            "update(self, *, enabled, forward, energy, threshold, mode, button_id, hold_delay_seconds=0.0, now=None)",
            update, "The actions to carry out, in order. now is in seconds; None reads the monotonic clock.")
        .method(
            "reset(self)", [](Controller self) { return to_list(self->reset()); },
            "Ends the sprint and returns the actions that undo it.")
        .property("holding", &SprintButtonController::holding, "Whether only the hold delay keeps the sprint alive.")
        .property("hold_elapsed_seconds", &SprintButtonController::hold_elapsed,
                  "How much of the hold delay has passed, or None.");
}

}  // namespace kivrel::python
