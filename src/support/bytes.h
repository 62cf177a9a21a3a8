// Binary data that is told apart from text, and limits on its size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kivrel {

/// Python sees it as `bytes`, where a plain string becomes a `str`.
struct Bytes {
    std::string octets;

    operator std::string_view() const { return octets; }
    bool operator==(const Bytes&) const = default;
};

/// A size limit in bytes. The host may give one beyond 64 bits: the largest value stands for any larger limit,
/// which no body reaches, and the smallest for any more negative one, which refuses everything as every negative
/// limit does.
struct ByteLimit {
    std::int64_t bytes;

    bool operator==(const ByteLimit&) const = default;
};

}  // namespace kivrel
