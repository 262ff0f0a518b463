#include "platform/signing.hpp"

#include <openssl/evp.h>

namespace platform {

core::Result<bool> ed25519_verify(const std::array<std::uint8_t, 32>& public_key, std::span<const std::uint8_t> message,
                                  const std::array<std::uint8_t, 64>& signature)
{
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size());
    if (key == nullptr) return core::fail("could not load an Ed25519 public key");
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr || EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) != 1) {
        EVP_MD_CTX_free(context);
        EVP_PKEY_free(key);
        return core::fail("could not start an Ed25519 verification");
    }
    // 1 is valid; 0 and the negative "error" answers are both a signature we do not take.
    const int verdict = EVP_DigestVerify(context, signature.data(), signature.size(), message.data(), message.size());
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return verdict == 1;
}

struct Blake2b512::State {
    EVP_MD_CTX* context = nullptr;
    ~State() { EVP_MD_CTX_free(context); }
};

core::Result<Blake2b512> Blake2b512::create()
{
    auto state = std::make_unique<State>();
    state->context = EVP_MD_CTX_new();
    if (state->context == nullptr || EVP_DigestInit_ex(state->context, EVP_blake2b512(), nullptr) != 1)
        return core::fail("could not start a BLAKE2b-512 computation");
    return Blake2b512(std::move(state));
}

Blake2b512::Blake2b512(std::unique_ptr<State> state) : state_(std::move(state)) {}
Blake2b512::Blake2b512(Blake2b512&&) noexcept = default;
Blake2b512& Blake2b512::operator=(Blake2b512&&) noexcept = default;
Blake2b512::~Blake2b512() = default;

void Blake2b512::update(std::span<const char> bytes) { EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()); }

std::array<std::uint8_t, 64> Blake2b512::finish()
{
    std::array<std::uint8_t, 64> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->context, digest.data(), &length);
    return digest;
}

} // namespace platform
