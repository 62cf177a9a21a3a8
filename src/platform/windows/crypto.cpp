#include "platform/crypto.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <memory>
#include <utility>

#include "support/errors.h"

namespace kivrel::platform {
namespace {

void check(NTSTATUS status) {
    if (!BCRYPT_SUCCESS(status)) throw Error("SHA-256 is not available");
}

struct CloseAlgorithm {
    void operator()(BCRYPT_ALG_HANDLE algorithm) const { BCryptCloseAlgorithmProvider(algorithm, 0); }
};

}  // namespace

Sha256 sha256(std::string_view bytes) {
    if (!std::in_range<ULONG>(bytes.size())) throw ValueError("too many bytes to hash");
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    check(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
    const std::unique_ptr<void, CloseAlgorithm> owner(algorithm);

    // The input is only read, though it is not declared const.
    auto* input = reinterpret_cast<UCHAR*>(const_cast<char*>(bytes.data()));
    Sha256 digest{};
    check(BCryptHash(algorithm, nullptr, 0, input, static_cast<ULONG>(bytes.size()), digest.data(),
                     static_cast<ULONG>(digest.size())));
    return digest;
}

void fill_random(std::span<std::uint8_t> bytes) {
    if (bytes.empty()) return;  // An empty span may have no buffer, which the system would refuse.
    if (!std::in_range<ULONG>(bytes.size())) throw ValueError("too many random bytes");
    const NTSTATUS status =
        BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) throw Error("no random source is available");
}

}  // namespace kivrel::platform
