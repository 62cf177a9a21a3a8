// The operating system's cryptography.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kivrel::platform {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::string_view bytes);

}  // namespace kivrel::platform
