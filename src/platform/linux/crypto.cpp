#include "platform/crypto.h"

#include <openssl/evp.h>

#include "support/errors.h"

namespace kivrel::platform {

Sha256 sha256(std::string_view bytes) {
    Sha256 digest{};
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_sha256(), nullptr) != 1) {
        throw Error("SHA-256 is not available");
    }
    return digest;
}

}  // namespace kivrel::platform
