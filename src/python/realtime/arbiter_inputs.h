// What the host hands to the arbiter, copied into values that its thread can use without the GIL.
#pragma once

#include "python/call.h"
#include "realtime/output/arbiter_inputs.h"

namespace kivrel::python {

ArbiterSettings read_arbiter_settings(nb::handle settings);

/// What decides where a sprint goes, as a tuple (mapping enabled, mode, button id, sprint key): a change of it ends
/// the sprint on the old route.
nb::object sprint_route_signature(nb::handle settings);

/// A label or a time stamp may be None.
DirectionUpdate read_direction_update(nb::handle update);

/// A window, and the metadata of its event: the caller's, overlaid with that of the newest point.
struct HostWindow {
    FastWindow window;
    nb::dict metadata;
};

/// `metadata` is a dict or None, and is not changed.
HostWindow read_fast_window(nb::handle update, nb::handle metadata);

}  // namespace kivrel::python
