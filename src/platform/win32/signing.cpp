#include "platform/signing.hpp"

#include <sodium.h>

namespace platform {

namespace {

// sodium_init() may be called from any thread and again; it only has to have run once.
core::Result<> ready()
{
    if (sodium_init() < 0) return core::fail("could not start libsodium");
    return {};
}

} // namespace

core::Result<bool> ed25519_verify(const std::array<std::uint8_t, 32>& public_key, std::span<const std::uint8_t> message,
                                  const std::array<std::uint8_t, 64>& signature)
{
    TRY(ready());
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

struct Blake2b512::State {
    crypto_generichash_blake2b_state hash;
};

core::Result<Blake2b512> Blake2b512::create()
{
    TRY(ready());
    auto state = std::make_unique<State>();
    if (crypto_generichash_blake2b_init(&state->hash, nullptr, 0, 64) != 0)
        return core::fail("could not start a BLAKE2b-512 computation");
    return Blake2b512(std::move(state));
}

Blake2b512::Blake2b512(std::unique_ptr<State> state) : state_(std::move(state)) {}
Blake2b512::Blake2b512(Blake2b512&&) noexcept = default;
Blake2b512& Blake2b512::operator=(Blake2b512&&) noexcept = default;
Blake2b512::~Blake2b512() = default;

void Blake2b512::update(std::span<const char> bytes)
{
    crypto_generichash_blake2b_update(&state_->hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::array<std::uint8_t, 64> Blake2b512::finish()
{
    std::array<std::uint8_t, 64> digest{};
    crypto_generichash_blake2b_final(&state_->hash, digest.data(), digest.size());
    return digest;
}

} // namespace platform
