#include "realtime/output/devices.h"

namespace kivrel {

bool OutputDevices::publish(const OutputArbiterSnapshot& snapshot) {
    bool succeeded = steer(snapshot);
    for (const SprintButtonAction action : snapshot.sprint.actions) {
        succeeded |=
            snapshot.keyboard_mode ? sprint_by_key(action.kind, snapshot.sprint_key) : sprint_by_button(action);
    }
    return succeeded;
}

void OutputDevices::come_to_rest(const SprintActions& undo, const ArbiterSettings& settings, Failures& failures) {
    for (const SprintButtonAction action : undo) {
        failures.attempt([&] {
            settings.keyboard_mode ? sprint_by_key(action.kind, settings.sprint_key) : sprint_by_button(action);
        });
    }
    failures.attempt([&] { keyboard_.release_all(); });
    failures.attempt([&] { pipe_.send_stop(); });
}

void OutputDevices::close(Failures& failures) {
    failures.attempt([&] { keyboard_.shutdown(); });
    failures.attempt([&] { pipe_.close(); });
}

bool OutputDevices::steer(const OutputArbiterSnapshot& snapshot) {
    const StickCommand& command = snapshot.command;
    if (!snapshot.keyboard_mode) {
        keyboard_.release_all();
        const auto [turn, forward] = command.vector();
        return pipe_.send_motion(forward, turn, command.is_moving());
    }
    pipe_.send_stop();
    // A key is down or up, so it follows the model alone and not every dip in the energy.
    if (snapshot.event != OutputEvent::direction_update) return false;
    return keyboard_.set_direction(command.is_moving() ? command.direction : std::nullopt);
}

bool OutputDevices::sprint_by_key(SprintActionKind kind, VirtualKey key) {
    // A live update may have switched to the keyboard in mid-sprint, and a stop packet leaves buttons as they are.
    if (held_button_) sprint_by_button({SprintActionKind::release, *held_button_});
    return keyboard_.apply_sprint_action(kind, key);
}

bool OutputDevices::sprint_by_button(SprintButtonAction action) {
    if (action.kind == SprintActionKind::click) return pipe_.click_button(action.button_id);
    const bool pressed = action.kind == SprintActionKind::press;
    const bool sent = pipe_.send_button(action.button_id, pressed);
    held_button_ = pressed ? std::optional{action.button_id} : std::nullopt;
    return sent;
}

}  // namespace kivrel
