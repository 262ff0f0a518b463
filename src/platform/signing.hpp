#pragma once

#include "core/error.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace platform {

// The two primitives that publisher signatures need, from a kept cryptography library
// (OpenSSL's libcrypto on Linux, libsodium on Windows): nothing here is written by hand.

// Whether `signature` is a valid Ed25519 signature of `message` by `public_key`. Fails only
// when the library cannot be used at all, not for a bad key or signature.
[[nodiscard]] core::Result<bool> ed25519_verify(const std::array<std::uint8_t, 32>& public_key,
                                                std::span<const std::uint8_t> message,
                                                const std::array<std::uint8_t, 64>& signature);

// Incremental BLAKE2b with a 64-byte digest and no key, as minisign prehashes files.
class Blake2b512 {
public:
    [[nodiscard]] static core::Result<Blake2b512> create();

    Blake2b512(Blake2b512&&) noexcept;
    Blake2b512& operator=(Blake2b512&&) noexcept;
    ~Blake2b512();

    void update(std::span<const char> bytes);
    // The digest of everything fed so far. The object cannot be fed afterwards.
    [[nodiscard]] std::array<std::uint8_t, 64> finish();

    struct State;

private:
    explicit Blake2b512(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace platform
