#pragma once

#include "core/error.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Publisher signatures in minisign's format, made with the stock minisign tool.
namespace installer {

using KeyId = std::array<std::uint8_t, 8>;

// One minisign public key: the base64 line of a .pub file decodes to "Ed", the key id and
// the Ed25519 key.
struct PublisherKey {
    KeyId id{};
    std::array<std::uint8_t, 32> key{};
};

// At most two keys are trusted at a time: today's and the next one.
inline constexpr std::size_t k_max_publisher_keys = 2;

// Parses a list of public keys separated by ';' or line breaks, as PUBLISHER_KEYS holds
// them; a whole .pub file also reads, as its "untrusted comment:" lines are skipped, as are
// empty ones. Anything else that is not a key fails, as do more than two keys.
[[nodiscard]] core::Result<std::vector<PublisherKey>> parse_publisher_keys(std::string_view text);

// A key id as minisign prints it: 16 upper-case hexadecimal digits, the bytes in reverse.
[[nodiscard]] std::string key_id_text(const KeyId& id);

// A .minisig file, read strictly: exactly four lines (the last line break optional), the
// first "untrusted comment: ...", the third "trusted comment: ...".
struct MinisignSignature {
    bool prehashed = true; // "ED": the signed message is BLAKE2b-512 of the file; "Ed": the file
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

[[nodiscard]] core::Result<MinisignSignature> parse_signature(std::string_view text);

// The trusted comment a release's signature must carry, as scripts/sign-release writes it.
[[nodiscard]] std::string release_comment(std::string_view tag, std::string_view asset_name);

// Verifies `file` against the .minisig `signature_text` for the release `tag` and its asset
// `asset_name`, and returns the id of the key that signed it. In order, each step failing
// with its own context: the file parses ("assinatura do publicador ilegivel"); its key id is
// one of `keys` ("pacote assinado por uma chave desconhecida: {id}"); the signature covers
// the file, prehashed with BLAKE2b-512 ("ED") or whole ("Ed") ("assinatura do publicador
// nao confere com o pacote"); the global signature covers the signature and the trusted
// comment ("o comentario confiavel da assinatura foi alterado"); the comment is exactly
// release_comment(tag, asset_name) ("a assinatura e de outro release: {comment}").
[[nodiscard]] core::Result<KeyId> verify_package_signature(const std::filesystem::path& file,
                                                           std::string_view signature_text,
                                                           std::span<const PublisherKey> keys, std::string_view tag,
                                                           std::string_view asset_name);

// The BLAKE2b-512 of a whole file, read in the package buffer's chunks.
[[nodiscard]] core::Result<std::array<std::uint8_t, 64>> blake2b512_file(const std::filesystem::path& path);

} // namespace installer
