#include "installer/signature.hpp"
#include "installer/update_job.hpp"

#include "core/channel.hpp"
#include "core/error.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

// Made by the real minisign and scripts/sign-release; tests/fixtures/minisign/make-fixtures.sh
// says how. Compiled in because the wine leg cannot see the source tree.
namespace embedded {
#define VEU_FIXTURE(name)                                                                                              \
    extern const unsigned char signature_fixture_##name[];                                                             \
    extern const std::size_t signature_fixture_##name##_size;
VEU_FIXTURE(extension)
VEU_FIXTURE(good)
VEU_FIXTURE(next)
VEU_FIXTURE(wrong)
VEU_FIXTURE(other_tag)
VEU_FIXTURE(other_asset)
VEU_FIXTURE(legacy)
VEU_FIXTURE(today_pub)
VEU_FIXTURE(next_pub)
VEU_FIXTURE(wrong_pub)
#undef VEU_FIXTURE
} // namespace embedded

namespace {

namespace fs = std::filesystem;
using installer::JobMessage;
using test_support::TempDir;

#define FIXTURE(name)                                                                                                  \
    std::string(reinterpret_cast<const char*>(embedded::signature_fixture_##name), embedded::signature_fixture_##name##_size)

const std::string package = FIXTURE(extension);
const std::string good = FIXTURE(good);
const std::string today_pub = FIXTURE(today_pub);
const std::string next_pub = FIXTURE(next_pub);
const std::string wrong_pub = FIXTURE(wrong_pub);

// The base64 line of a .pub file, as PUBLISHER_KEYS holds it.
std::string key_line(const std::string& pub) { return pub.substr(pub.find('\n') + 1, 56); }

// The key id that the .pub file's comment names, as minisign prints it.
std::string key_id_of(const std::string& pub)
{
    const std::string marker = "public key ";
    return pub.substr(pub.find(marker) + marker.size(), 16);
}

std::string line_of(const std::string& text, std::size_t index)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

std::string with_line(const std::string& text, std::size_t index, const std::string& line)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    return text.substr(0, start) + line + text.substr(text.find('\n', start));
}

// Flips one bit of decoded byte `byte` of a base64 line: the digit at 4k holds the top six
// bits of byte 3k alone.
std::string flip_decoded_byte(std::string line, std::size_t byte)
{
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    char& digit = line[byte / 3 * 4];
    digit = alphabet[alphabet.find(digit) ^ 1];
    return line;
}

std::string flipped_package()
{
    std::string bytes = package;
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    return bytes;
}

// Every file and folder under `root` with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).generic_string();
        out[name] = entry.is_regular_file() ? test_support::read_file(entry.path()) : std::string("<folder>");
    }
    return out;
}

std::string failure_of(const core::Result<installer::KeyId>& result)
{
    return result ? std::string("passed") : core::failure_text(result.error());
}

struct Case {
    std::string name;
    std::string keys; // PUBLISHER_KEYS
    std::string package;
    std::optional<std::string> signature; // none: the release has no .minisig
    std::string tag = "v2.1.0";
    std::string asset = "extension.zip";
    std::string expected; // the key id that signed it, or the failure a user sees
    bool installs = false;
    std::string signature_reply = {}; // in place of the signature: how the server answers its request
};

std::vector<Case> cases()
{
    const std::string pair = key_line(today_pub) + ";" + key_line(next_pub);
    const std::string tc = line_of(good, 2);
    return {
        {"good signature", pair, package, good, "v2.1.0", "extension.zip", key_id_of(today_pub), true},
        {"the other key of the pair", pair, package, FIXTURE(next), "v2.1.0", "extension.zip", key_id_of(next_pub), true},
        {"legacy form", pair, package, FIXTURE(legacy), "v2.1.0", "extension.zip", key_id_of(today_pub), true},
        {"keys from a .pub file, CRLF", today_pub + "\r\n", package, good, "v2.1.0", "extension.zip",
         key_id_of(today_pub), true},
        {"wrong key", pair, package, FIXTURE(wrong), "v2.1.0", "extension.zip",
         "pacote assinado por uma chave desconhecida: " + key_id_of(wrong_pub)},
        {"next key not built in", key_line(today_pub), package, FIXTURE(next), "v2.1.0", "extension.zip",
         "pacote assinado por uma chave desconhecida: " + key_id_of(next_pub)},
        {"flipped byte of the package", pair, flipped_package(), good, "v2.1.0", "extension.zip",
         "assinatura do publicador nao confere com o pacote"},
        {"flipped byte of the signature", pair, package, with_line(good, 1, flip_decoded_byte(line_of(good, 1), 40)),
         "v2.1.0", "extension.zip", "assinatura do publicador nao confere com o pacote"},
        {"flipped byte of the global signature", pair, package,
         with_line(good, 3, flip_decoded_byte(line_of(good, 3), 30)), "v2.1.0", "extension.zip",
         "o comentario confiavel da assinatura foi alterado"},
        {"flipped byte of the trusted comment", pair, package, with_line(good, 2, tc.substr(0, tc.size() - 1) + "q"),
         "v2.1.0", "extension.zip", "o comentario confiavel da assinatura foi alterado"},
        {"comment names another tag (mix-and-match)", pair, package, FIXTURE(other_tag), "v2.1.0", "extension.zip",
         "a assinatura e de outro release: version=v2.2.0 asset=extension.zip"},
        {"signature moved onto a higher tag (fast-forward)", pair, package, good, "v2.2.0", "extension.zip",
         "a assinatura e de outro release: version=v2.1.0 asset=extension.zip"},
        {"comment names another asset", pair, package, FIXTURE(other_asset), "v2.1.0", "extension.zip",
         "a assinatura e de outro release: version=v2.1.0 asset=other.zip"},
        {"missing .minisig", pair, package, std::nullopt, "v2.1.0", "extension.zip",
         "o release nao traz a assinatura do publicador extension.zip.minisig"},
        {"a .minisig that is not one", pair, package, "<html>Not Found</html>\n", "v2.1.0", "extension.zip",
         "assinatura do publicador ilegivel: a signature has four lines, not 1"},
        {"the signature cannot be downloaded", pair, package, "", "v2.1.0", "extension.zip",
         "nao foi possivel baixar a assinatura do publicador: HTTP 404 Not Found (", false, "status=404"},
        {"key file with junk", key_line(today_pub) + ";not a key", package, good, "v2.1.0", "extension.zip",
         "publisher key 2 is not a minisign public key"},
    };
}

TEST(Signature, VerifiesMinisignSignaturesOfThePackageAndItsRelease)
{
    TempDir dir;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // The release's and the download's business, covered by the update job below.
        if (!c.signature || !c.signature_reply.empty()) continue;
        test_support::write_file(dir / "extension.zip", c.package);
        const auto keys = installer::parse_publisher_keys(c.keys);
        if (!keys) {
            EXPECT_EQ(core::failure_text(keys.error()), c.expected);
            continue;
        }
        const auto result = installer::verify_package_signature(dir / "extension.zip", *c.signature, *keys, c.tag, c.asset);
        if (c.installs) {
            ASSERT_TRUE(result) << failure_of(result);
            EXPECT_EQ(installer::key_id_text(*result), c.expected);
        } else {
            EXPECT_EQ(failure_of(result), c.expected);
        }
    }
}

TEST(Signature, ReadsSignatureFilesAndKeysStrictly)
{
    const auto parsed = installer::parse_signature(good);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->prehashed);
    EXPECT_EQ(parsed->trusted_comment, "version=v2.1.0 asset=extension.zip");
    EXPECT_EQ(installer::key_id_text(parsed->key_id), key_id_of(today_pub));
    EXPECT_FALSE(installer::parse_signature(FIXTURE(legacy)).value().prehashed);

    const std::string line2 = line_of(good, 1);
    const struct {
        std::string name;
        std::string text;
        std::string failure;
    } refused[] = {
        {"a fifth line", good + "extra\n", "a signature has four lines, not 5"},
        {"no untrusted comment", with_line(good, 0, "comment: x"), "line 1 is not an untrusted comment"},
        {"no trusted comment", with_line(good, 2, "version=v2.1.0 asset=extension.zip"), "line 3 is not a trusted comment"},
        {"base64 with a space", with_line(good, 1, line2.substr(0, 20) + " " + line2.substr(21)),
         "line 2 is not a minisign signature"},
        {"a signature cut short", with_line(good, 1, line2.substr(0, 96)), "line 2 is not a minisign signature"},
        {"an unknown algorithm", with_line(good, 1, "RX" + line2.substr(2)), "line 2 names an unknown algorithm"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const auto result = installer::parse_signature(c.text);
        ASSERT_FALSE(result);
        EXPECT_EQ(core::failure_text(result.error()), "assinatura do publicador ilegivel: " + c.failure);
    }

    EXPECT_EQ(installer::parse_publisher_keys("").value().size(), 0U);
    EXPECT_EQ(installer::parse_publisher_keys(" ; \n").value().size(), 0U);
    const auto three = installer::parse_publisher_keys(key_line(today_pub) + ";" + key_line(next_pub) + ";" +
                                                       key_line(wrong_pub));
    ASSERT_FALSE(three);
    EXPECT_EQ(core::failure_text(three.error()), "3 publisher keys; at most 2 are trusted at a time");
    // A secret key's or a signature's line is not a public key, though it is base64.
    EXPECT_FALSE(installer::parse_publisher_keys(line2));
}

// Every case through the whole update job against the loopback server: the signed ones
// install, and every refused one leaves the folders as they were, byte for byte.
TEST(SignatureUpdateJob, RefusesWhatThePublisherDidNotSignBeforeExtracting)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path ext = dir / "ext";
        const fs::path temp = dir / "temp";
        fs::create_directories(temp);
        if (!c.installs) {
            test_support::write_file(ext / "manifest.json", R"({"manifest_version": 3, "version": "2.0.0"})");
            test_support::write_file(ext / "js" / "background.js", "// 2.0.0");
        }
        const auto before = snapshot(dir.path());

        auto [sender, receiver] = core::make_channel<JobMessage>();
        github::ReleaseInfo release;
        release.version = c.tag.substr(1);
        release.tag = c.tag;
        release.asset_name = c.asset;
        release.download_url = test_support::https_url("/respond?body=" + test_support::url_encode(c.package));
        if (!c.signature_reply.empty())
            release.signature_url = test_support::https_url("/respond?" + c.signature_reply);
        else if (c.signature)
            release.signature_url = test_support::https_url("/respond?body=" + test_support::url_encode(*c.signature));
        installer::run_update(installer::UpdateJob{.release = release,
                                                   .extension_dir = ext,
                                                   .backups_dir = dir / "backups",
                                                   .inventory = {},
                                                   .sender = std::move(sender),
                                                   .http = test_support::loopback_http(),
                                                   .temp_root = temp,
                                                   .cancel = {},
                                                   .packages_dir = {},
                                                   .restore = {},
                                                   .publisher_keys = c.keys});
        std::vector<JobMessage> messages;
        for (JobMessage& message : receiver.drain()) messages.push_back(std::move(message));
        ASSERT_FALSE(messages.empty());
        if (c.installs) {
            const auto* updated = std::get_if<installer::Updated>(&messages.back());
            ASSERT_NE(updated, nullptr) << std::get<installer::Failed>(messages.back()).text;
            EXPECT_EQ(updated->outcome.signed_by, c.expected);
            EXPECT_EQ(updated->outcome.installed_version, "2.1.0");
        } else {
            const auto* failed = std::get_if<installer::Failed>(&messages.back());
            ASSERT_NE(failed, nullptr);
            // A download's failure ends in the address, which holds the server's port.
            if (c.signature_reply.empty())
                EXPECT_EQ(failed->text, c.expected);
            else
                EXPECT_TRUE(failed->text.starts_with(c.expected)) << failed->text;
            for (const JobMessage& message : messages) {
                if (const auto* progress = std::get_if<installer::Progress>(&message)) {
                    EXPECT_FALSE(std::holds_alternative<installer::Preparing>(progress->stage)) << "extraction began";
                }
            }
            EXPECT_EQ(snapshot(dir.path()), before);
        }
    }
}

TEST(SignatureUpdateJob, WithoutKeysAnUnsignedReleaseInstallsAsBefore)
{
    TempDir dir;
    fs::create_directories(dir / "temp");
    auto [sender, receiver] = core::make_channel<JobMessage>();
    github::ReleaseInfo release;
    release.version = "2.1.0";
    release.tag = "v2.1.0";
    release.asset_name = "extension.zip";
    release.download_url = test_support::https_url("/respond?body=" + test_support::url_encode(package));
    installer::run_update(installer::UpdateJob{.release = release,
                                               .extension_dir = dir / "ext",
                                               .backups_dir = dir / "backups",
                                               .inventory = {},
                                               .sender = std::move(sender),
                                               .http = test_support::loopback_http(),
                                               .temp_root = dir / "temp",
                                               .cancel = {},
                                               .packages_dir = {},
                                               .restore = {},
                                               .publisher_keys = ""});
    std::vector<JobMessage> messages;
    for (JobMessage& message : receiver.drain()) messages.push_back(std::move(message));
    const auto* updated = std::get_if<installer::Updated>(&messages.back());
    ASSERT_NE(updated, nullptr) << std::get<installer::Failed>(messages.back()).text;
    EXPECT_EQ(updated->outcome.signed_by, std::nullopt);
}

} // namespace
