/*
 * Checks how files are hashed, which digests from a release let a package through, and how a
 * temporary folder lives and dies. The hash is pinned to known digests first. The digest rules
 * then build their accepted and refused spellings from one of these, over a real file that holds
 * "hello".
 */
#include "installer/temp_folder.hpp"
#include "installer/update_job.hpp"

#include "core/path_text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

using test_support::TempDir;

// SHA-256 of "hello".
constexpr std::string_view k_hello = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

TEST(Sha256File, KnownDigests)
{
    TempDir dir;
    test_support::write_file(dir / "empty", "");
    test_support::write_file(dir / "hello", "hello");
    // More than one 64 KiB chunk, with a partial last one.
    test_support::write_file(dir / "large", std::string(200'000, 'a'));
    // The three files take different paths through chunked reading: no data at all, one short
    // chunk, and 200000 bytes, which make three chunks of 65536 and a last one of 3392.
    EXPECT_EQ(installer::sha256_file(dir / "empty").value(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(installer::sha256_file(dir / "hello").value(), k_hello);
    EXPECT_EQ(installer::sha256_file(dir / "large").value(),
              "2287d207f24a941ff3b56c04c8a25ad56b63e3023207b3bb5b4ac0c9869d74be");

    const auto missing = installer::sha256_file(dir / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().outermost(), "nao foi possivel abrir " + core::display(dir / "absent"));
}

TEST(VerifyPackageDigest, FollowsTheDigestRules)
{
    TempDir dir;
    const auto file = dir / "extension.zip";
    test_support::write_file(file, "hello");
    const std::string good = "sha256:" + std::string(k_hello);
    std::string upper_hex(k_hello);
    for (char& c : upper_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    struct Case {
        std::optional<std::string> digest;
        std::string failure; // empty: passes
    };
    // A missing or blank digest passes without a comparison. Otherwise outer whitespace is
    // dropped, the prefix must be "sha256:" in lower case, and the rest must match the whole
    // digest in either letter case. So 63 or 65 digits fail just as a wrong digest does.
    const Case cases[] = {
        {std::nullopt, ""},
        {"", ""},
        {" \t\n", ""},
        {good, ""},
        {"  " + good + "\n", ""},
        {"sha256:" + upper_hex, ""},
        {"SHA256:" + std::string(k_hello), "digest do release nao usa sha256: SHA256:" + std::string(k_hello)},
        {" md5:abc ", "digest do release nao usa sha256: md5:abc"},
        {"sha256: " + std::string(k_hello), "sha256 do download nao confere"},
        {good.substr(0, good.size() - 1), "sha256 do download nao confere"},
        {good + "0", "sha256 do download nao confere"},
        {"sha256:" + std::string(64, '0'), "sha256 do download nao confere"},
        {"sha256:", "sha256 do download nao confere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digest.value_or("(none)"));
        const auto verified = installer::verify_package_digest(file, c.digest);
        EXPECT_EQ(verified ? "" : core::failure_text(verified.error()), c.failure);
    }
}

TEST(TempFolder, IsUniqueAndRemovedWithItsContent)
{
    // Declared outside the block because `first` no longer exists when the path is checked.
    std::filesystem::path first_path;
    {
        auto first = installer::TempFolder::create();
        auto second = installer::TempFolder::create();
        ASSERT_TRUE(first && second);
        first_path = first->path();
        EXPECT_NE(first->path(), second->path());
        const std::string name = core::display(first->path().filename());
        // Four characters of ".tmp" and six letters or digits. The length is asserted first
        // because substr(4) throws on a name shorter than four.
        ASSERT_EQ(name.size(), 10u);
        EXPECT_EQ(name.substr(0, 4), ".tmp");
        for (const char c : name.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
        test_support::write_file(first->path() / "staging" / "deep" / "file", "x");
    }
    EXPECT_FALSE(std::filesystem::exists(first_path));
}

} // namespace
