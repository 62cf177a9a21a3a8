// Binary data that is told apart from text.
#pragma once

#include <string>
#include <string_view>

namespace kivrel {

/// Python sees it as `bytes`, where a plain string becomes a `str`.
struct Bytes {
    std::string octets;

    operator std::string_view() const { return octets; }
    bool operator==(const Bytes&) const = default;
};

}  // namespace kivrel
