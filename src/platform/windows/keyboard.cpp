#include "platform/keyboard.h"

#include <windows.h>

namespace kivrel::platform {

bool send_key(const KeyEvent& event) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = event.virtual_key;
    if (event.extended) input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
    if (!event.pressed) input.ki.dwFlags |= KEYEVENTF_KEYUP;
    return SendInput(1, &input, sizeof input) == 1;
}

}  // namespace kivrel::platform
