// app.key_injector: motion and sprint as key presses for the focused game.
#include "python/realtime/key_sender.h"
#include "python/realtime/live_state.h"
#include "python/realtime/mapping_settings.h"

namespace kivrel::python {
namespace {

// The fields of the Win32 keyboard input record that the system's sender fills in.
constexpr int keyeventf_extendedkey = 1;
// Set for a release. A press has no flag of its own: it is the event without this bit.
constexpr int keyeventf_keyup = 2;
// Tells Windows that the record's union holds keyboard data and not mouse or hardware data.
constexpr int input_keyboard = 1;

void publish_input_record(Module& module) {
    for (const auto& [name, type] : input_record_types()) module.constant(name, type);
    module.constant("_KEYEVENTF_KEYUP", keyeventf_keyup);
    module.constant("_KEYEVENTF_EXTENDEDKEY", keyeventf_extendedkey);
    module.constant("_INPUT_KEYBOARD", input_keyboard);
    // A copy for the host: adding a code to this set does not change extended_virtual_keys.
    nb::set extended;
    for (const int code : extended_virtual_keys) extended.add(to_python(code));
    module.constant("_EXTENDED_VIRTUAL_KEYS", extended);
    module.function(
        "_send_input_event(virtual_key, pressed)",
        [](nb::handle key, bool pressed) {
            // The key is a Python object, so it is read before the GIL is released; the lambda
            // below sees a plain C++ value.
            const VirtualKey code = key_or_shift(key);
            // Sending can run keyboard hooks before it returns. If one of them is Python code on
            // another thread, it needs the GIL that this thread would otherwise be holding.
            return without_gil([&] { return send_input_event(code, pressed); });
        },
        "The system's sender: one key event for the focused window. False if the system refused it.");
}

void publish_keys(Module& module) {
    module.constant("VK_SHIFT", code_of(VirtualKey::shift));
    module.constant("VK_ESCAPE", code_of(VirtualKey::escape));
    // The end of a Python range is exclusive, so the 1 is added to keep last_virtual_key itself
    // valid.
    module.constant("VALID_VIRTUAL_KEY_RANGE",
                    call_method(import_module("builtins"), "range", first_virtual_key, last_virtual_key + 1));
    const nb::dict keys;
    for (const Direction direction : every<Direction>) {
        put(keys, {{display_text(direction), code_of(direction_keys[direction])}});
    }
    module.constant("DIRECTION_VIRTUAL_KEYS", keys);

    module.function(
        "normalize_virtual_key(value, default=VK_SHIFT)",
        [](nb::handle value, nb::handle fallback) {
            const std::optional<VirtualKey> key = as_virtual_key(value);
            // The default comes back as the very object that was passed, without a check of its
            // own; a caller may pass None to learn that the value was no key.
            return key ? to_python(code_of(*key)) : nb::borrow(fallback);
        },
        "int(value) if that is in VALID_VIRTUAL_KEY_RANGE, else the default.");
    module.function(
        "virtual_key_name(virtual_key)", [](nb::handle key) { return virtual_key_name(key_or_shift(key)); },
        "The key's name for the user.");
}

void construct(nb::handle self, nb::handle sender) {
    // Decided by truth value: None, the default, selects the system's sender.
    const bool own_sender = as_bool(sender);
    // Set before the state is made, because host_sender is given the instance and not the
    // callable. Without a sender of the host's, the attribute shows the module's
    // `_send_input_event`, while the client calls the C++ function directly and makes no detour
    // through Python.
    self.attr("_sender") =
        own_sender ? nb::borrow(sender) : import_module("app.key_injector").attr("_send_input_event");
    emplace_state<KeyboardOutputClient>(self, own_sender ? host_sender(self) : KeySender(send_input_event));
    // Looked up when a client is made and not while the module is, since the module cannot be
    // imported by name until it is complete.
    self.attr("state") = call_method(import_module("app.key_injector"), "KeyboardOutputState");
}

using Client = const Self<KeyboardOutputClient>&;

/// Without the GIL: whoever holds the client's lock may be waiting for it, in a sender or in a keyboard hook.
bool perform(Client self, auto operation, auto... arguments) {
    // The arguments must already be C++ values, as no Python object may be touched inside the
    // inner lambda. The callers below therefore convert names, kinds and keys first.
    return reporting(self, [&] { return without_gil([&] { return (self.state().*operation)(arguments...); }); });
}

bool set_direction(Client self, std::optional<std::string_view> command_name, bool is_moving) {
    // Standing still and having no command name both give an empty direction, even if the other
    // value is set: "forward" with is_moving false holds no direction key.
    const auto direction = is_moving && command_name ? direction_of_command(*command_name) : std::nullopt;
    return perform(self, &KeyboardOutputClient::set_direction, direction);
}

bool apply_sprint_action(Client self, nb::handle kind, nb::handle key) {
    // A client that accepts nothing more answers true, and kind and key are not even read. This
    // comes before the conversions for that reason.
    if (!self->accepting()) return true;
    return perform(self, &KeyboardOutputClient::apply_sprint_action, sprint_action_kind(kind), key_or_shift(key));
}

void publish_client(Module& module) {
    // A new client counts as connected before it has sent its first key event.
    publish_state_record(module, "KeyboardOutputState", {.connected = true},
                         "Whether the last key event was sent, and if not, why.");
    module.plain_class("KeyboardOutputClient", "Stateful WSAD/sprint output with balanced key presses and releases.")
        .method("__init__(self, sender=None)", construct,
                "sender(virtual_key, pressed) stands in for the system and returns whether it sent the event. "
                "It must not call the client.")
        .method("set_direction(self, command_name, is_moving)", set_direction,
                "Holds the direction's key and no other. Like the rest, it returns whether its events were sent.")
        .method("apply_sprint_action(self, kind, virtual_key)", apply_sprint_action,
                "Carries out a 'press', 'release' or 'click' of the sprint key.")
        .method(
            "click_key(self, virtual_key)",
            [](Client self, nb::handle key) {
                // key_or_shift runs here, with the GIL still held, before perform releases it.
                return perform(self, &KeyboardOutputClient::click_key, key_or_shift(key));
            },
            "Presses and releases the key; one that is being held goes up and down again.")
        .method(
            "release_all(self)", [](Client self) { return perform(self, &KeyboardOutputClient::release_all); },
            "Releases every key that is down. One that fails is tried again next time.")
        .method(
            "shutdown(self)", [](Client self) { return perform(self, &KeyboardOutputClient::shutdown); },
            "Releases every key, and presses none ever again.");
}

}  // namespace

// construct looks up `_send_input_event` and KeyboardOutputState in "app.key_injector" by name, so
// the steps below must go on publishing both under exactly these names.
NB_MODULE(key_injector, handle) {
    Module module(handle, "Sends motion and sprint to the focused game as key presses.");
    publish_keys(module);
    publish_input_record(module);
    publish_client(module);
}

}  // namespace kivrel::python
