// Synthesized key events.
#pragma once

#include <cstdint>

namespace kivrel::platform {

struct KeyEvent {
    std::uint8_t virtual_key;
    bool pressed;
    bool extended;
};

/// On Windows the event goes to the focused window; false if the system refuses it.
///
/// On Linux it is a line such as "down 87" or "up 38 extended", appended to the file that KIVREL_KEY_LOG names at
/// that moment. Throws OsError if there is none or it cannot be written.
bool send_key(const KeyEvent& event);

}  // namespace kivrel::platform
