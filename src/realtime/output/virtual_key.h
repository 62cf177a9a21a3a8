// Keys, by their Windows virtual-key codes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "realtime/mapping/direction.h"

namespace kivrel {

enum class VirtualKey : std::uint8_t { shift = 16, escape = 27, a = 65, d = 68, s = 83, w = 87 };

inline constexpr int first_virtual_key = 1;
inline constexpr int last_virtual_key = 254;

constexpr int code_of(VirtualKey key) { return static_cast<int>(key); }

constexpr std::optional<VirtualKey> virtual_key(std::int64_t code) {
    if (code < first_virtual_key || code > last_virtual_key) return std::nullopt;
    return static_cast<VirtualKey>(code);
}

/// Without the extended flag these arrive as their twins on the numeric keypad or the left of the keyboard.
inline constexpr std::array extended_virtual_keys{33, 34, 35, 36, 37, 38, 39, 40, 45, 46, 91, 92, 93, 111, 163, 165};

inline constexpr PerDirection<VirtualKey> direction_keys{{VirtualKey::w, VirtualKey::s, VirtualKey::a, VirtualKey::d}};

/// For the user.
std::string virtual_key_name(VirtualKey key);

/// Sends one event to the focused window. False if the system refuses it; may throw OsError.
bool send_input_event(VirtualKey key, bool pressed);

}  // namespace kivrel
