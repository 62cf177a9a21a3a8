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

void publish_client(Module& module, const char* name, const char* doc) {
    module.plain_class(name, doc)
        .method("__init__(self)", construct, "Opens nothing until the first packet.")
        .method("send_motion(self, forward_speed, turn_speed, is_moving)", send_motion,
                "Sets the stick. Like every write it returns whether it succeeded; if not, state says why.")
        .method("send_button(self, button_id, pressed)", send_button, "Holds or lets go one of KIVRELS_BUTTONS.")
        .method("click_button(self, button_id)", click_button, "Clicks one of KIVRELS_BUTTONS.")
        .method("send_stop(self)", send_stop, "Centres the stick. Held buttons stay held.")
        .method("close(self)", close_block, "Lets go of the block; a later write opens it again.");
}

}  // namespace

NB_MODULE(vector_link, handle) {
    Module module(handle, "Writes the stick and the buttons to the shared memory that the SteamVR driver reads.");
    module.constant("KIVRELS_BUTTONS", button_table());
    publish_state_record(module, "MotionOutputState", {.connected = false},
                         "Whether the last packet was written, and if not, why.");
    publish_client(module, "KivrelsSharedMemoryClient", "MotionVector writer for the Kivrels shared-memory protocol.");
    publish_client(module, "MotionOutputClient", "The application only outputs to Kivrels MotionVector shared memory.");
}

}  // namespace kivrel::python
