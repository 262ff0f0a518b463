#include "installer/extract.hpp"

#include "core/path_text.hpp"
#include "installer/update_job.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using test_support::stored_entry;
using test_support::TempDir;
using test_support::ZipArchive;

// Extracts an archive of `entries` (name, content) with "9.9.9" as the fallback version.
core::Result<installer::ExtractedPackage> extract(const TempDir& dir, std::vector<test_support::ZipEntry> entries)
{
    ZipArchive archive;
    archive.entries = std::move(entries);
    test_support::write_file(dir / "package.zip", test_support::write_zip(archive));
    return installer::extract_package(dir / "package.zip", dir / "job", "9.9.9");
}

std::vector<std::string> keys(const installer::ExtractedPackage& package)
{
    std::vector<std::string> names;
    for (const auto& [name, file] : package.files) names.push_back(name);
    return names;
}

TEST(ExtractPackage, FindsTheRootInASingleTopFolder)
{
    for (const bool folder_entry : {false, true}) {
        SCOPED_TRACE(folder_entry ? "with a folder entry" : "without a folder entry");
        TempDir dir;
        std::vector<test_support::ZipEntry> entries;
        if (folder_entry) entries.push_back(stored_entry("my-ext/", ""));
        entries.push_back(stored_entry("my-ext/manifest.json", R"({"version": "1.4.0"})"));
        entries.push_back(stored_entry("my-ext/js/a.js", "alert(1)"));
        const auto package = extract(dir, std::move(entries));
        ASSERT_TRUE(package) << core::failure_text(package.error());
        EXPECT_EQ(package->root, dir / "job" / "unzipped" / "my-ext");
        EXPECT_EQ(keys(*package), (std::vector<std::string>{"js/a.js", "manifest.json"}));
        EXPECT_EQ(package->manifest.version, "1.4.0");
        EXPECT_EQ(package->files.at("js/a.js").size, 8u);
        EXPECT_EQ(package->files.at("js/a.js").sha256, installer::sha256_file(package->root / "js" / "a.js").value());
    }
}

TEST(ExtractPackage, OtherLayoutsUseTheStagingFolder)
{
    TempDir dir;
    const auto with_readme = extract(dir, {stored_entry("my-ext/manifest.json", R"({"version": "1.4.0"})"),
                                           stored_entry("my-ext/js/a.js", "a"), stored_entry("README.md", "hi")});
    ASSERT_TRUE(with_readme) << core::failure_text(with_readme.error());
    EXPECT_EQ(with_readme->root, dir / "job" / "unzipped");
    EXPECT_EQ(keys(*with_readme), (std::vector<std::string>{"README.md", "my-ext/js/a.js", "my-ext/manifest.json"}));
    EXPECT_EQ(with_readme->manifest.version, "9.9.9");

    TempDir top;
    const auto manifest_on_top = extract(top, {stored_entry("manifest.json", R"({"version": "2.0.0"})"),
                                               stored_entry("icons/16.png", "png")});
    ASSERT_TRUE(manifest_on_top);
    EXPECT_EQ(manifest_on_top->root, top / "job" / "unzipped");
    EXPECT_EQ(manifest_on_top->manifest.version, "2.0.0");
}

TEST(ExtractPackage, AnUnreadableManifestGivesTheReleaseVersion)
{
    for (const char* manifest : {R"({"version": 2})", R"({"name": "x"})", "not json"}) {
        SCOPED_TRACE(manifest);
        TempDir dir;
        const auto package = extract(dir, {stored_entry("manifest.json", manifest)});
        ASSERT_TRUE(package);
        EXPECT_EQ(package->manifest.version, "9.9.9");
    }
}

TEST(ExtractPackage, RefusesNamesThatLeaveTheStagingFolder)
{
    for (const char* name : {"../evil.js", "a/../../evil.js", "/evil.js", "\\evil.js", "C:evil.js", "C:/evil.js",
                             "\\\\host\\share\\evil.js", "a\\..\\..\\evil.js"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const auto package = extract(dir, {stored_entry("manifest.json", "{}"), stored_entry(name, "x")});
        ASSERT_FALSE(package);
        EXPECT_EQ(core::failure_text(package.error()), std::string("zip contem caminho inseguro: ") + name);
        EXPECT_FALSE(fs::exists(dir / "evil.js"));
        EXPECT_FALSE(fs::exists(dir / "job" / "evil.js"));
    }

    TempDir dir;
    const auto climbing = extract(dir, {stored_entry("a/../b.js", "b"), stored_entry("dir\\c.js", "c")});
    ASSERT_TRUE(climbing) << core::failure_text(climbing.error());
    // Backslashes separate folders on every system, as in the Windows paths the names are.
    EXPECT_EQ(keys(*climbing), (std::vector<std::string>{"b.js", "dir/c.js"}));
}

TEST(ExtractPackage, LaterEntriesOfTheSameNameWin)
{
    TempDir dir;
    const auto package = extract(dir, {stored_entry("a.js", "first, longer"), stored_entry("a.js", "second")});
    ASSERT_TRUE(package);
    EXPECT_EQ(test_support::read_file(package->root / "a.js"), "second");
    EXPECT_EQ(package->files.at("a.js").size, 6u);
}

TEST(ExtractPackage, Failures)
{
    TempDir dir;
    EXPECT_EQ(core::failure_text(extract(dir, {stored_entry("only/", ""), stored_entry("folders/", "")}).error()),
              "pacote da extensao esta vazio");

    auto altered = stored_entry("manifest.json", R"({"version": "1.0.0"})");
    altered.data[3] ^= 0x01;
    EXPECT_EQ(core::failure_text(extract(dir, {altered}).error()), "nao foi possivel extrair manifest.json: Invalid checksum");

    auto unknown_method = stored_entry("a.js", "a");
    unknown_method.method = 99;
    EXPECT_EQ(core::failure_text(extract(dir, {unknown_method}).error()), "zip invalido: Compression method not supported");

    auto encrypted = stored_entry("a.js", "a");
    encrypted.flags |= 1;
    EXPECT_EQ(core::failure_text(extract(dir, {encrypted}).error()), "zip invalido: Password required to decrypt file");

    test_support::write_file(dir / "not-a.zip", "plain text");
    const auto not_zip = installer::extract_package(dir / "not-a.zip", dir / "job", "1");
    ASSERT_FALSE(not_zip);
    EXPECT_EQ(not_zip.error().outermost(), "zip invalido");

    const auto missing = installer::extract_package(dir / "absent.zip", dir / "job", "1");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().outermost(), "nao foi possivel abrir " + core::display(dir / "absent.zip"));

    // A file entry where an earlier entry made a folder.
    const auto clash = extract(dir, {stored_entry("x/", ""), stored_entry("x", "file")});
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().outermost(), "nao foi possivel criar " + core::display(dir / "job" / "unzipped" / "x"));
}

TEST(ExtractPackage, StartsFromAnEmptyStagingFolder)
{
    TempDir dir;
    test_support::write_file(dir / "job" / "unzipped" / "stale.js", "left over");
    const auto package = extract(dir, {stored_entry("manifest.json", "{}")});
    ASSERT_TRUE(package);
    EXPECT_EQ(keys(*package), std::vector<std::string>{"manifest.json"});
}

} // namespace
