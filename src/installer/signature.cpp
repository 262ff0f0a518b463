/*
 * Decides whether a package file on disk was signed by one of the given publisher keys for one
 * particular release. Key lists and .minisig texts both pass through one strict base64 reader,
 * which yields bytes that are cut into fixed-size arrays once their length is checked.
 * verify_package_signature then brings parsed signature, keys and file together in two Ed25519
 * checks: one over the file or its digest, one over the signature and its comment. The comment is
 * compared with the expected release only after both have passed, and the first failure ends the
 * call.
 */
#include "installer/signature.hpp"

#include "core/path_text.hpp"
#include "i18n/failure_contexts.hpp"
#include "installer/file_hash.hpp"
#include "installer/update_job.hpp"
#include "platform/files.hpp"
#include "platform/mapped_file.hpp"
#include "platform/signing.hpp"

#include <algorithm>
#include <optional>

namespace installer {

using i18n::Context;

namespace {

// Strict standard base64 (RFC 4648, with padding, no white space): minisign writes nothing
// else, and a lenient reader would let two texts stand for one signature.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text)
{
    // Gives -1 for '=' too, so padding anywhere but at the very end makes its group fail.
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    // A length that is a multiple of four also keeps text[i + 3] below within range.
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Only the last group may be padded: "QUI=" gives 1 and "QQ==" gives 2. "QQ=A" gives 0, so
        // its '=' goes to value() and is refused.
        const std::size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const int v = j >= 4 - padding ? 0 : value(text[i + j]);
            if (v < 0) return std::nullopt;
            group = group << 6 | static_cast<std::uint32_t>(v);
        }
        // Bits under the padding must be zero, or two spellings would decode alike.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) return std::nullopt;
        // Four digits make 24 bits, and each padding character drops one byte from the end: "QUI="
        // becomes 0x414200, which yields 0x41 and 0x42.
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
    }
    return out;
}

// Does no bounds check: `bytes` must hold at least `from` + N bytes, so callers compare the
// decoded size first.
template <std::size_t N>
std::array<std::uint8_t, N> take(const std::vector<std::uint8_t>& bytes, std::size_t from)
{
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), N, out.begin());
    return out;
}

// The 42 bytes are two algorithm letters, 8 of key id and 32 of key, hence the offsets 2 and 10.
// `number` only serves the error message.
core::Result<PublisherKey> parse_key_line(std::string_view line, std::size_t number)
{
    const auto bytes = decode_base64(line);
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return core::fail("publisher key " + std::to_string(number) + " is not a minisign public key");
    return PublisherKey{.id = take<8>(*bytes, 2), .key = take<32>(*bytes, 10)};
}

// Leaves "\n" alone because the caller has already split there; dropping "\r" lets a list with
// Windows line breaks read.
std::string_view trim_ascii(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

core::Result<MinisignSignature> parse_strictly(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        // A final line break leaves nothing over and adds no line, while a blank line after it
        // counts as a fifth and is refused below.
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    if (lines.size() != 4) return core::fail("a signature has four lines, not " + std::to_string(lines.size()));
    // minisign writes "\n"; a file saved on Windows may carry "\r\n".
    for (std::string_view& line : lines)
        if (line.ends_with('\r')) line.remove_suffix(1);

    constexpr std::string_view untrusted = "untrusted comment: ";
    constexpr std::string_view trusted = "trusted comment: ";
    if (!lines[0].starts_with(untrusted)) return core::fail("line 1 is not an untrusted comment");
    if (!lines[2].starts_with(trusted)) return core::fail("line 3 is not a trusted comment");

    const auto signature = decode_base64(lines[1]);
    // 74 bytes: two algorithm letters, 8 of key id and 64 of signature.
    if (!signature || signature->size() != 74) return core::fail("line 2 is not a minisign signature");
    MinisignSignature out;
    if ((*signature)[0] != 'E') return core::fail("line 2 names an unknown algorithm");
    if ((*signature)[1] == 'D')
        out.prehashed = true;
    else if ((*signature)[1] == 'd')
        out.prehashed = false;
    else
        return core::fail("line 2 names an unknown algorithm");
    out.key_id = take<8>(*signature, 2);
    out.signature = take<64>(*signature, 10);
    // Kept without its prefix and line ending, since the global signature is checked over exactly
    // these bytes.
    out.trusted_comment = std::string(lines[2].substr(trusted.size()));

    const auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64) return core::fail("line 4 is not a global signature");
    out.global_signature = take<64>(*global, 0);
    return out;
}

std::span<const std::uint8_t> as_bytes(std::span<const char> chars)
{
    return {reinterpret_cast<const std::uint8_t*>(chars.data()), chars.size()};
}

} // namespace

// Text without keys gives an empty list rather than an error, and every signature checked against
// that list ends as an unknown key. Repeated keys count towards the limit.
core::Result<std::vector<PublisherKey>> parse_publisher_keys(std::string_view text)
{
    std::vector<PublisherKey> keys;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find_first_of(";\n");
        const std::string_view line = trim_ascii(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.starts_with("untrusted comment:")) continue;
        // The number rises only for lines read as keys, so the key after a comment line is still
        // reported as key 1.
        keys.push_back(TRY(parse_key_line(line, ++number)));
    }
    if (keys.size() > k_max_publisher_keys)
        return core::fail(std::to_string(keys.size()) + " publisher keys; at most " +
                          std::to_string(k_max_publisher_keys) + " are trusted at a time");
    return keys;
}

// Walks from the last byte to the first: the bytes 01 02 03 04 05 06 07 08 give
// "0807060504030201".
std::string key_id_text(const KeyId& id)
{
    constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        out.push_back(digits[*it >> 4]);
        out.push_back(digits[*it & 0xF]);
    }
    return out;
}

core::Result<MinisignSignature> parse_signature(std::string_view text)
{
    return core::with_context(parse_strictly(text), i18n::context(Context::signature_unreadable));
}

// verify_package_signature compares this text as a whole, so a change of even one space here
// refuses signatures already made.
std::string release_comment(std::string_view tag, std::string_view asset_name)
{
    return "version=" + std::string(tag) + " asset=" + std::string(asset_name);
}

core::Result<std::array<std::uint8_t, 64>> blake2b512_file(const std::filesystem::path& path)
{
    return hash_file<platform::Blake2b512>(path, k_chunk_size);
}

core::Result<KeyId> verify_package_signature(const std::filesystem::path& file, std::string_view signature_text,
                                             std::span<const PublisherKey> keys, std::string_view tag,
                                             std::string_view asset_name)
{
    const MinisignSignature signature = TRY(parse_signature(signature_text));

    // The id only selects the key to check with; it proves nothing until the signature verifies.
    // If two keys share an id, the first is used.
    const auto key = std::find_if(keys.begin(), keys.end(),
                                  [&](const PublisherKey& k) { return k.id == signature.key_id; });
    if (key == keys.end()) return core::fail(i18n::context(Context::signature_unknown_key, key_id_text(signature.key_id)));

    // The file first, so that a changed signature is refused as not matching the package
    // rather than as a changed comment; the global signature covers both.
    bool valid = false;
    if (signature.prehashed) {
        // The 64 digest bytes are themselves the signed message here, not the file's contents.
        const auto digest = TRY(blake2b512_file(file));
        valid = TRY(platform::ed25519_verify(key->key, digest, signature.signature));
    } else {
        // The legacy form signs the file itself, so it has to be in memory whole; mapped,
        // it is the system's file cache rather than a copy. The file is in our own
        // temporary folder, which nothing else rewrites.
        const auto mapped = TRY(core::with_context(platform::MappedFile::open(file),
                                                   i18n::context(Context::could_not_read, core::display(file))));
        valid = TRY(platform::ed25519_verify(key->key, as_bytes(mapped.bytes()), signature.signature));
    }
    if (!valid) return core::fail(i18n::context(Context::signature_mismatch));

    // The trusted comment is only trusted once the global signature covers it.
    std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
    // The message is the 64 signature bytes followed by the comment. A comment taken from another
    // signature therefore fails, even when the same key made both.
    global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!TRY(platform::ed25519_verify(key->key, global_message, signature.global_signature)))
        return core::fail(i18n::context(Context::signature_comment_altered));

    // Refuses a genuine signature made for something else: with tag "v2" and asset "a.zip", the
    // comment "version=v1 asset=a.zip" stops here although both checks passed.
    if (signature.trusted_comment != release_comment(tag, asset_name))
        return core::fail(i18n::context(Context::signature_other_release, signature.trusted_comment));

    return signature.key_id;
}

} // namespace installer
