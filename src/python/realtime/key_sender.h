// The senders of a KeyboardOutputClient: the host's callable, and the system's, whose record Python sees too.
#pragma once

#include <utility>
#include <vector>

#include "python/call.h"
#include "realtime/output/keyboard_client.h"

namespace kivrel::python {

/// The key whose code `value` gives, or Shift.
VirtualKey key_or_shift(nb::handle value);

/// "press", "release" or "click"; anything else raises ValueError.
SprintActionKind sprint_action_kind(nb::handle kind);

/// Calls the client's `_sender(virtual_key, pressed)`; an OSError of it counts as not sent. The sender stays in that
/// attribute and the client is held weakly, so the collector can free a sender that refers back to its client.
KeySender host_sender(nb::handle client);

/// `_KeyboardInput`, `_InputUnion` and `_Input`: the Win32 INPUT record of SendInput, 40 bytes on 64-bit Windows, as
/// ctypes types with the platform's natural alignment, by name.
std::vector<std::pair<const char*, nb::object>> input_record_types();

}  // namespace kivrel::python
