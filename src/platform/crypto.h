// The operating system's cryptography.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kivrel::platform {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::string_view bytes);

/// Fills `bytes` from the system's cryptographically strong source.
void fill_random(std::span<std::uint8_t> bytes);

}  // namespace kivrel::platform
