#include "platform/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <utility>

#include "support/errors.h"

namespace kivrel::platform {

Sha256 sha256(std::string_view bytes) {
    Sha256 digest{};
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_sha256(), nullptr) != 1) {
        throw Error("SHA-256 is not available");
    }
    return digest;
}

void fill_random(std::span<std::uint8_t> bytes) {
    if (bytes.empty()) return;  // An empty span may have no buffer, which the system would refuse.
    if (!std::in_range<int>(bytes.size())) throw ValueError("too many random bytes");
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw Error("no random source is available");
}

}  // namespace kivrel::platform
