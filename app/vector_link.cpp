// app.vector_link: motion packets for the SteamVR driver.
#include "python/realtime/live_state.h"
#include "python/realtime/mapping_records.h"
#include "realtime/output/motion_client.h"

namespace kivrel::python {
namespace {

// A packet takes microseconds and its lock never waits for Python, so every method keeps the GIL.
using Client = const Self<MotionOutputClient>&;

void construct(nb::handle self) {
    emplace_state<MotionOutputClient>(self);
    self.attr("state") = call_method(import_module("app.vector_link"), "MotionOutputState");
}

bool send_motion(Client self, double forward_speed, double turn_speed, bool is_moving) {
    return reporting(self, [&] { return self->send_motion(forward_speed, turn_speed, is_moving); });
}

bool send_button(Client self, nb::handle button_id, bool pressed) {
    return reporting(self, [&] { return self->send_button(as_int(button_id), pressed); });
}

bool click_button(Client self, nb::handle button_id) {
    return reporting(self, [&] { return self->click_button(as_int(button_id)); });
}

bool send_stop(Client self) {
    return reporting(self, [&] { return self->send_stop(); });
}

void close_block(Client self) {
    self->close();
    refresh_state(self);
}

void publish_writer(Module& module) {
    module.plain_class("KivrelsSharedMemoryClient", "MotionVector writer for the Kivrels shared-memory protocol.")
        .constant("_MAP_NAME", PacketBlock::name)
        .constant("_BUFFER_SIZE", PacketBlock::size)
        .constant("_PACKET", "<iqffQII")
        .method("__init__(self)", construct, "Opens nothing until the first packet.")
        .method("send_motion(self, forward_speed, turn_speed, is_moving)", send_motion,
                "Sets the stick. Like every write it returns whether it succeeded; if not, state says why.")
        .method("send_button(self, button_id, pressed)", send_button, "Holds or lets go one of KIVRELS_BUTTONS.")
        .method("click_button(self, button_id)", click_button, "Clicks one of KIVRELS_BUTTONS.")
        .method("send_stop(self)", send_stop, "Centres the stick. Held buttons stay held.")
        .method("close(self)", close_block, "Lets go of the block; a later write opens it again.")
        .class_method(
            "_button_bit(cls, button_id)",
            [](nb::handle, nb::handle button_id) { return MotionOutputClient::button_bit(as_int(button_id)); },
            "The button's bit in the masks, or ValueError for an id that is not in KIVRELS_BUTTONS.");
}

/// Forwards every call to its own writer, whose `state` it shows as its own.
template <class... Arguments>
auto forward(const char* name) {
    return [name](nb::handle self, Arguments... arguments) {
        return call_method(self.attr(interned("_shared")), name, arguments...);
    };
}

void publish_facade(Module& module) {
    module.plain_class("MotionOutputClient", "The application only outputs to Kivrels MotionVector shared memory.")
        .method(
            "__init__(self)",
            [](nb::handle self) {
                const nb::object shared = call_method(import_module("app.vector_link"), "KivrelsSharedMemoryClient");
                self.attr("_shared") = shared;
                self.attr("state") = shared.attr("state");
            },
            "Makes its own KivrelsSharedMemoryClient, which opens nothing until the first packet.")
        .method("send_motion(self, forward_speed, turn_speed, is_moving)",
                forward<nb::handle, nb::handle, nb::handle>("send_motion"),
                "Sets the stick through its writer, and returns what the writer returns.")
        .method("send_button(self, button_id, pressed)", forward<nb::handle, nb::handle>("send_button"),
                "Holds or lets go one of KIVRELS_BUTTONS through its writer.")
        .method("click_button(self, button_id)", forward<nb::handle>("click_button"),
                "Clicks one of KIVRELS_BUTTONS through its writer.")
        .method("send_stop(self)", forward<>("send_stop"), "Centres the stick through its writer.")
        .method("close(self)", forward<>("close"), "Has its writer let go of the block.");
}

}  // namespace

NB_MODULE(vector_link, handle) {
    Module module(handle, "Writes the stick and the buttons to the shared memory that the SteamVR driver reads.");
    module.constant("KIVRELS_BUTTONS", button_table());
    publish_state_record(module, "MotionOutputState", {.connected = false},
                         "Whether the last packet was written, and if not, why.");
    publish_writer(module);
    publish_facade(module);
}

}  // namespace kivrel::python
