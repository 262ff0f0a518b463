#pragma once

#include "core/error.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace platform {

// Incremental SHA-256 from the system's cryptography (OpenSSL on Linux, CNG on Windows),
// which uses the processor's SHA instructions where it has them.
class Sha256 {
public:
    [[nodiscard]] static core::Result<Sha256> create();

    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    void update(std::span<const char> bytes);
    // The digest of everything fed so far. The object cannot be fed afterwards.
    [[nodiscard]] std::array<std::uint8_t, 32> finish();

    struct State;

private:
    explicit Sha256(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace platform
