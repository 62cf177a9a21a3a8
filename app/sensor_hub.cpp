// app.sensor_hub: the facade through which the host's pages connect and disconnect the sensors.
#include "python/facade.h"
#include "python/qt.h"
#include "support/text.h"

namespace kivrel::python {
namespace {

// Reaches Python as the class constant _SETTING_FIELDS, so the spelling and the order here are
// exactly what a reader of that constant sees.
constexpr std::array setting_fields{"left_imu_addr",   "right_imu_addr",         "left_port",
                                    "right_port",      "sensor_connection_type", "return_rate_value",
                                    "bandwidth_value", "install_method",         "save_sensor_config_to_flash"};

// The parameters stand in the order of the `__init__` signature given in NB_MODULE below; a new
// one has to be added at the same place in both.
void construct(nb::handle self, nb::handle services, nb::handle page, nb::handle sample_sink,
               nb::handle connect_sensors, nb::handle auto_connect, nb::handle disconnect_sensors,
               nb::handle cancel_discovery, nb::handle readers_getter, nb::handle flush_settings, nb::handle parent) {
    // These keys are the contract with the rest of the class: readers(), disconnect(), shut_down()
    // and the forward_to() entries look the callables up by these strings when they are called. A
    // key renamed here alone still compiles and fails only at that lookup.
    construct_facade(self, services, parent,
                     {{"page", page},
                      {"sample_sink", sample_sink},
                      {"_connect_sensors", connect_sensors},
                      {"_auto_connect", auto_connect},
                      {"_disconnect_sensors", disconnect_sensors},
                      {"_cancel_discovery", cancel_discovery},
                      {"_readers_getter", readers_getter},
                      {"_flush_settings", flush_settings}});
    // Comes last, so that the controller already holds its callables when it is registered.
    register_facade(self);
}

nb::object readers(nb::handle self) {
    // Asked again on every read and never cached, so readers that the host has replaced show up at
    // the next access.
    nb::object pair = call_method(self, "_readers_getter");
    // Subclasses of tuple and list pass too. Other things of length two, such as the string "ab",
    // do not.
    const bool sequence = PyTuple_Check(pair.ptr()) || PyList_Check(pair.ptr());
    // The type test guards nb::len(), which would raise its own error for an object without a
    // length. The two items are not looked at, so (None, None) is a valid answer.
    if (pair.is_none() || (sequence && nb::len(pair) == 2)) return pair;
    raise(PyExc_TypeError, "readers_getter must return a tuple or a list of two, or None");
}

// The host's callable gets the flag by keyword, so its parameter must be called
// cancel_auto_connect.
void disconnect(nb::handle self, bool cancel_auto_connect) {
    call_method(self, "_disconnect_sensors", keyword("cancel_auto_connect", cancel_auto_connect));
}

void request_safety_stop(nb::handle self, std::string_view reason) {
    const std::string_view text = strip(reason);
    // A reason with nothing left after strip() is replaced by a fixed text, so receivers are never
    // handed an empty string.
    emit(self, "safety_stop_requested", text.empty() ? "传感器安全停机" : text);
}

// The discovery is cancelled before the sensors are disconnected, so that no search is still
// running to bring them back.
void shut_down(nb::handle self) {
    call_method(self, "_cancel_discovery");
    // Goes through the Python method rather than the function above, so an override in a subclass
    // is honoured and the default cancel_auto_connect=True applies.
    call_method(self, "disconnect");
}

}  // namespace

NB_MODULE(sensor_hub, handle) {
    Module module(handle, "The controller of the two sensors. The host supplies the operations themselves.");
    // The signal names and argument types in this table must agree with the emit() calls:
    // request_safety_stop() sends one string under safety_stop_requested.
    facade_class(module, "SensorController",
                 "Own the public sensor connection and shutdown contract.\n\n"
                 "Signals: safety_stop_requested(reason), the text of a safety stop; connection_state_changed(text, "
                 "connected), for the host to emit, never emitted here.",
                 {{"safety_stop_requested", {"str"}}, {"connection_state_changed", {"str", "bool"}}})
        .constant("_SETTING_FIELDS", setting_fields)
        .method(
            "__init__(self, services, *, page, sample_sink, connect_sensors, auto_connect, disconnect_sensors, "
            "cancel_discovery, readers_getter, flush_settings=None, parent=None)",
            construct,
            "Registers the controller with `services`. The callables are called on the caller's thread, and what "
            "they raise reaches the caller.\n\n"
            "connect_sensors(), auto_connect() and cancel_discovery() take no arguments.\n"
            "disconnect_sensors(cancel_auto_connect=bool), by keyword: true from shutdown() and by default.\n"
            "readers_getter(): a tuple or a list of two readers, either of which may be None, or None.\n"
            "flush_settings(): called by flush_to_settings(), if given. `sample_sink` and `page` are kept for the "
            "host.")
        .property("readers", readers, "The host's pair of readers, or None.")
        .method("connect(self)", forward_to("_connect_sensors"), "Connects the sensors. Hides QObject.connect.")
        .method("auto_connect(self)", forward_to("_auto_connect"), "Has the host find the sensors and connect them.")
        .method("disconnect(self, *, cancel_auto_connect=True)", disconnect,
                "Disconnects the sensors. Hides QObject.disconnect.")
        .method("request_safety_stop(self, reason)", request_safety_stop,
                "Emits safety_stop_requested; its receivers decide what halts.")
        .method("shutdown(self)", shut_down, "Cancels the discovery, then disconnects.");
}

}  // namespace kivrel::python
