#include "presets/formats/digest.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/crypto.h"

namespace kivrel {

std::string sha256_bytes(std::string_view bytes) {
    return fmt::format("{:02x}", fmt::join(platform::sha256(bytes), ""));
}

bool is_sha256(std::string_view text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace kivrel
