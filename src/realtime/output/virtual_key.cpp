/*
 * Names keys for display, and turns a press or release into a platform keyboard event.
 */
#include "realtime/output/virtual_key.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/keyboard.h"

namespace kivrel {
namespace {

struct NamedKey {
    int code;
    std::string_view name;
};

constexpr auto named_keys = std::to_array<NamedKey>({
    {8, "Backspace"},   {9, "Tab"},          {13, "Enter"},     {16, "Shift"},       {17, "Ctrl"},
    {18, "Alt"},        {27, "Esc"},         {32, "Space"},     {33, "Page Up"},     {34, "Page Down"},
    {35, "End"},        {36, "Home"},        {37, "Left"},      {38, "Up"},          {39, "Right"},
    {40, "Down"},       {45, "Insert"},      {46, "Delete"},    {160, "Left Shift"}, {161, "Right Shift"},
    {162, "Left Ctrl"}, {163, "Right Ctrl"}, {164, "Left Alt"}, {165, "Right Alt"},
});

constexpr int f1 = 112;
constexpr int f24 = 135;

}  // namespace

std::string virtual_key_name(VirtualKey key) {
    const int code = code_of(key);
    for (const NamedKey& entry : named_keys) {
        if (entry.code == code) return std::string(entry.name);
    }
    // Codes of digits and letters equal their ASCII characters, so 65 gives "A".
    if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z')) return {static_cast<char>(code)};
    // Counted from F1: 116 gives 116 - 112 + 1, so "F5".
    if (code >= f1 && code <= f24) return fmt::format("F{}", code - f1 + 1);
    // A key with no name still gets a distinct text: 91 reads "VK 0x5B".
    return fmt::format("VK 0x{:02X}", code);
}

bool send_input_event(VirtualKey key, bool pressed) {
    // The flag follows from the code alone: 163, the right Ctrl, is in the list and gets it, while
    // 162, the left one, does not. Press and release of a key therefore agree.
    return platform::send_key({.virtual_key = static_cast<std::uint8_t>(key),
                               .pressed = pressed,
                               .extended = std::ranges::count(extended_virtual_keys, code_of(key)) > 0});
}

}  // namespace kivrel
