// The digest by which documents are told apart.
#pragma once

#include <string>
#include <string_view>

namespace kivrel {

/// The SHA-256 of the bytes, as 64 lower-case hexadecimal digits.
std::string sha256_bytes(std::string_view bytes);

/// Whether a text has the shape of such a digest.
bool is_sha256(std::string_view text);

}  // namespace kivrel
