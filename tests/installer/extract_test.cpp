/*
 * Builds small zip archives in memory, writes them to a temporary folder and runs extract_package
 * on them. The tests compare the root, the manifest version and the file list it returns with what
 * lies on the disk, and the error chain when it fails. Files are unpacked into "unzipped" below
 * the job folder. An ExtractionSystem carries the number of workers, the free space query and the
 * creation of files, so tests can replace one of these and keep the rest real.
 */
#include "installer/extract.hpp"

#include "core/path_text.hpp"
#include "installer/update_job.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

namespace fs = std::filesystem;
using test_support::stored_entry;
using test_support::TempDir;
using test_support::ZipArchive;

// Extracts an archive of `entries` (name, content) with "9.9.9" as the fallback version.
core::Result<installer::ExtractedPackage> extract(const TempDir& dir, std::vector<test_support::ZipEntry> entries)
{
    // Each call overwrites package.zip and unpacks into the same job folder, so a test may call
    // this several times on one TempDir. That works because extraction starts from an empty
    // staging folder.
    ZipArchive archive;
    archive.entries = std::move(entries);
    test_support::write_file(dir / "package.zip", test_support::write_zip(archive));
    return installer::extract_package(dir / "package.zip", dir / "job", "9.9.9");
}

// Gives the names in the list's own order. The tests expect byte order, in which "README.md" comes
// before "my-ext/js/a.js" because capitals sort first.
std::vector<std::string> keys(const installer::ExtractedPackage& package)
{
    std::vector<std::string> names;
    for (const auto& [name, file] : package.files) names.emplace_back(name);
    return names;
}

TEST(ExtractPackage, FindsTheRootInASingleTopFolder)
{
    // Archives may or may not list their folders. The root has to come out the same either way, so
    // it cannot depend on an entry for "my-ext/".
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
        // Names are relative to the root, so the top folder is not part of them.
        EXPECT_EQ(keys(*package), (std::vector<std::string>{"js/a.js", "manifest.json"}));
        EXPECT_EQ(package->manifest.version, "1.4.0");
        EXPECT_EQ(package->files.at("js/a.js").size, 8u);
        // The digest in the list must equal that of a separate read of the finished file.
        EXPECT_EQ(package->files.at("js/a.js").sha256, installer::sha256_file(package->root / "js" / "a.js").value());
    }
}

TEST(ExtractPackage, OtherLayoutsUseTheStagingFolder)
{
    TempDir dir;
    // With README.md beside it, "my-ext" is no longer the only item at the top, so the staging
    // folder itself is the root. There is no manifest.json directly in that root, which is why the
    // fallback "9.9.9" is expected and not the 1.4.0 inside "my-ext".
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
    // A NUL does not end the manifest: what follows it makes the manifest unreadable.
    for (const std::string& manifest : {std::string(R"({"version": 2})"), std::string(R"({"name": "x"})"),
                                       std::string("not json"), std::string("{\"version\":\"1.2.3\"}\0junk", 24),
                                       std::string("{\"version\":\"1.2.3\"}\0{\"version\":\"6.6.6\"}", 40)}) {
        // The explicit lengths in the list keep the bytes after the NUL: 19 for the object, one
        // for the NUL and 4 for "junk" make 24. Printing through PrintToString makes them visible
        // in the trace.
        SCOPED_TRACE(testing::PrintToString(manifest));
        TempDir dir;
        const auto package = extract(dir, {stored_entry("manifest.json", manifest)});
        ASSERT_TRUE(package);
        EXPECT_EQ(package->manifest.version, "9.9.9");
    }
}

TEST(ExtractPackage, RefusesNamesThatLeaveTheStagingFolder)
{
    for (const char* name : {"../evil.js", "a/../../evil.js", "/evil.js", "\\evil.js", "C:evil.js", "C:/evil.js",
                             "\\\\host\\share\\evil.js", "a\\..\\..\\evil.js", "CON", "js/nul.txt", "a.js:stream",
                             "a.js."}) {
        SCOPED_TRACE(name);
        TempDir dir;
        // The refused name comes second, after a valid entry, so one bad name is enough to fail
        // the whole package.
        const auto package = extract(dir, {stored_entry("manifest.json", "{}"), stored_entry(name, "x")});
        ASSERT_FALSE(package);
        EXPECT_EQ(core::failure_text(package.error()), std::string("zip contem caminho inseguro: ") + name);
        EXPECT_FALSE(fs::exists(dir / "evil.js"));
        // From job/unzipped, one level up is `job` and two levels up is `dir`. "a/../../evil.js"
        // goes down one and up two, so it would land in `job`.
        EXPECT_FALSE(fs::exists(dir / "job" / "evil.js"));
    }

    TempDir dir;
    const auto climbing = extract(dir, {stored_entry("a/../b.js", "b"), stored_entry("dir\\c.js", "c")});
    ASSERT_TRUE(climbing) << core::failure_text(climbing.error());
    // Backslashes separate folders on every system, as in the Windows paths the names are.
    EXPECT_EQ(keys(*climbing), (std::vector<std::string>{"b.js", "dir/c.js"}));
    // The folder the name only passes through is not made.
    EXPECT_FALSE(fs::exists(climbing->root / "a"));
}

TEST(ExtractPackage, LaterEntriesOfTheSameNameWin)
{
    TempDir dir;
    // The second content is shorter on purpose. If the file were not truncated, the tail of the
    // first would remain and the size would be 13, not 6.
    const auto package = extract(dir, {stored_entry("a.js", "first, longer"), stored_entry("a.js", "second")});
    ASSERT_TRUE(package);
    EXPECT_EQ(test_support::read_file(package->root / "a.js"), "second");
    EXPECT_EQ(package->files.at("a.js").size, 6u);
}

// Every regular file below the root with its digest and size, read back from the disk.
config::ManagedFiles files_on_disk(const fs::path& root)
{
    config::ManagedFiles files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) {
            // The key must be spelled as in the extraction's list: relative to the root, with
            // forward slashes and in UTF-8. The bytes are copied one by one because a u8string
            // does not convert to std::string by itself.
            const std::u8string key = entry.path().lexically_relative(root).generic_u8string();
            files.insert_or_assign(std::string(key.begin(), key.end()),
                                   config::ManagedFile{installer::sha256_file(entry.path()).value(), entry.file_size()});
        }
    return files;
}

// The list is made while the entries are written; it must be exactly what a walk of the
// staged files finds, whatever the names do.
TEST(ExtractPackage, TheListIsWhatLiesOnTheDisk)
{
    // Whether two of these names mean one file depends on the file system: "A.js" and "a.js" may
    // be the same, and on Windows "LONGNA~1.JS" can be the short name of "longname.js". So no case
    // states its own list, and the disk decides.
    const std::string big(200'000, 'x');
    const struct {
        const char* name;
        std::vector<test_support::ZipEntry> entries;
    } cases[] = {
        {"top folder", {stored_entry("ext/manifest.json", "{}"), stored_entry("ext/js/a.js", "a"), stored_entry("ext/b/", "")}},
        {"repeated name", {stored_entry("a.js", "one"), stored_entry("js/b.js", "b"), stored_entry("a.js", "two!")}},
        {"dot parts", {stored_entry("./a.js", "a"), stored_entry("x/../b.js", "b"), stored_entry("c//d.js", "d"), stored_entry("a.js", "A")}},
        {"names in two cases", {stored_entry("A.js", "upper"), stored_entry("a.js", "lower"), stored_entry("Js/x.js", "x"), stored_entry("js/y.js", "y")}},
        {"names beyond ASCII", {stored_entry("\xc3\x89.js", "E"), stored_entry("\xc3\xa9.js", "e")}},
        {"short name", {stored_entry("LONGNA~1.JS", "short"), stored_entry("longname.js", "long")}},
        {"larger than a buffer", {stored_entry("big.bin", big), stored_entry("manifest.json", "{}")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto package = extract(dir, c.entries);
        ASSERT_TRUE(package) << core::failure_text(package.error());
        EXPECT_EQ(package->files, files_on_disk(package->root));
    }
}

// Unpacking on several workers must give exactly what unpacking one entry after another
// gives: the same files and list, or the same failure (the first entry's in the archive's
// order), whatever the names do and however the workers happen to run.
TEST(ExtractPackage, SeveralWorkersGiveWhatOneGives)
{
    // Puts `middle` before filler number `at` among 40 small files, to give several workers enough
    // to do at once. The fillers grow from 1000 to 28300 bytes, so they take unequal time. `at`
    // must be below 40, or `middle` is never inserted. Names such as "js/part3.js" in the cases
    // below refer to these fillers.
    const auto with_fillers = [](std::vector<test_support::ZipEntry> middle, std::size_t at = 20) {
        std::vector<test_support::ZipEntry> entries;
        for (std::size_t i = 0; i < 40; ++i) {
            if (i == at) entries.insert(entries.end(), middle.begin(), middle.end());
            entries.push_back(stored_entry("js/part" + std::to_string(i) + ".js", std::string(1000 + i * 700, char('a' + i % 26))));
        }
        return entries;
    };
    const auto corrupt = [](std::string name) {
        auto entry = stored_entry(std::move(name), "bytes that will not match their checksum");
        // The checksum was computed when the entry was made, so flipping one bit afterwards makes
        // the data disagree with it.
        entry.data[2] ^= 0x01;
        return entry;
    };
    // The first corrupt entry takes long to read, so a worker finds the later one first.
    std::vector<test_support::ZipEntry> two_corrupt = with_fillers({corrupt("late.js")}, 2);
    // At 8 MiB this entry is far larger than the others, and its flaw is in the last byte.
    // Inserted at the front it is entry 0, while "late.js" becomes entry 3. The error must still
    // name "early.bin".
    auto slow = stored_entry("early.bin", std::string(8 << 20, 'e'));
    slow.data[slow.data.size() - 1] ^= 0x01;
    two_corrupt.insert(two_corrupt.begin(), std::move(slow));
    std::vector<test_support::ZipEntry> corrupt_then_unsafe = with_fillers({stored_entry("../out.js", "x")}, 30);
    // "early.js" becomes entry 5 and moves the name that climbs out from 30 to 31. The two faults
    // are of different kinds, and which one is reported is taken from the run with one worker.
    corrupt_then_unsafe.insert(corrupt_then_unsafe.begin() + 5, corrupt("early.js"));

    const struct {
        const char* name;
        std::vector<test_support::ZipEntry> entries;
    } cases[] = {
        {"plain, with folder entries and backslashes",
         with_fillers({stored_entry("manifest.json", "{}"), stored_entry("img/", ""), stored_entry("img\\a.png", "png")})},
        {"a top folder", [&] {
             auto entries = with_fillers({stored_entry("manifest.json", "{}")});
             for (auto& entry : entries) entry.name = "ext/" + entry.name;
             return entries;
         }()},
        {"a name repeated: the later wins", with_fillers({stored_entry("js/part3.js", "replaced")})},
        {"a file where a folder is needed", with_fillers({stored_entry("js/part3.js/inner.js", "x")})},
        {"names in two cases", with_fillers({stored_entry("JS/upper.js", "x")})},
        // Folders on the way are listed once for a run of paths that share them.
        {"a file where an earlier path's folder is",
         with_fillers({stored_entry("lib/x/y.js", "y"), stored_entry("lib/x/z.js", "z"), stored_entry("lib/x", "x")})},
        {"a folder in two cases, paths apart",
         with_fillers({stored_entry("lib/x/y.js", "y"), stored_entry("lib/x/z.js", "z"), stored_entry("Lib/w.js", "w")}, 35)},
        {"two corrupt entries: the first is named", two_corrupt},
        {"a corrupt entry before an unsafe name", corrupt_then_unsafe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir one_dir;
        ZipArchive archive;
        archive.entries = c.entries;
        test_support::write_file(one_dir / "package.zip", test_support::write_zip(archive));
        installer::ExtractionSystem one_by_one = installer::system_extraction();
        one_by_one.workers = 1;
        // The run with a single worker is the reference for each case, and it may be a failure.
        // Cases that depend on the file system, such as names in two cases, therefore need no
        // expected result of their own.
        const auto expected = installer::extract_package(one_dir / "package.zip", one_dir / "job", "1", one_by_one);

        installer::ExtractionSystem several = installer::system_extraction();
        several.workers = 4;
        // The order in which workers finish changes from run to run, so each case is repeated in a
        // fresh folder.
        for (int run = 0; run < 5; ++run) {
            TempDir dir;
            test_support::write_file(dir / "package.zip", test_support::write_zip(archive));
            const auto got = installer::extract_package(dir / "package.zip", dir / "job", "1", several);
            // Asserted before either result is opened: below this line both are values or both are
            // errors.
            ASSERT_EQ(got.has_value(), expected.has_value());
            if (!expected) {
                // The texts name each run's own folder.
                const auto in = [](std::string text, const TempDir& where) {
                    const std::string folder = core::display(where.path());
                    // The search starts again from the beginning after each replacement. It ends
                    // because "<dir>" does not contain the folder's path.
                    for (auto at = text.find(folder); at != std::string::npos; at = text.find(folder))
                        text.replace(at, folder.size(), "<dir>");
                    return text;
                };
                EXPECT_EQ(in(core::failure_text(got.error()), dir), in(core::failure_text(expected.error()), one_dir));
                continue;
            }
            EXPECT_EQ(got->root.lexically_relative(dir.path()), expected->root.lexically_relative(one_dir.path()));
            EXPECT_EQ(got->files, expected->files);
            // Compares the disk with the reference list as well. Two workers writing to the same
            // name could leave the wrong content even when the returned list is right.
            EXPECT_EQ(files_on_disk(got->root), expected->files);
        }
    }
}

TEST(ExtractPackage, Failures)
{
    TempDir dir;
    // Folder entries alone do not make a package; at least one file is needed.
    EXPECT_EQ(core::failure_text(extract(dir, {stored_entry("only/", ""), stored_entry("folders/", "")}).error()),
              "pacote da extensao esta vazio");

    auto altered = stored_entry("manifest.json", R"({"version": "1.0.0"})");
    altered.data[3] ^= 0x01;
    EXPECT_EQ(core::failure_text(extract(dir, {altered}).error()), "nao foi possivel extrair manifest.json: Invalid checksum");

    auto unknown_method = stored_entry("a.js", "a");
    // An unsupported method and an encrypted entry are reported as an invalid zip, while the
    // checksum error above names the entry, because it only shows once the data is read.
    unknown_method.method = 99;
    EXPECT_EQ(core::failure_text(extract(dir, {unknown_method}).error()), "zip invalido: Compression method not supported");

    auto encrypted = stored_entry("a.js", "a");
    // Bit 0 of an entry's flags marks it as encrypted.
    encrypted.flags |= 1;
    EXPECT_EQ(core::failure_text(extract(dir, {encrypted}).error()), "zip invalido: Password required to decrypt file");

    test_support::write_file(dir / "not-a.zip", "plain text");
    const auto not_zip = installer::extract_package(dir / "not-a.zip", dir / "job", "1");
    ASSERT_FALSE(not_zip);
    // Only the outermost message is compared here, since the cause below it is left to the zip
    // reader's wording.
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
    // Lies exactly where extract() will unpack, as if an earlier job had stopped halfway.
    test_support::write_file(dir / "job" / "unzipped" / "stale.js", "left over");
    const auto package = extract(dir, {stored_entry("manifest.json", "{}")});
    ASSERT_TRUE(package);
    EXPECT_EQ(keys(*package), std::vector<std::string>{"manifest.json"});
}

// A system whose free space is `free` (or cannot be learnt) and whose files are real.
installer::ExtractionSystem with_free_space(std::optional<std::uint64_t> free)
{
    installer::ExtractionSystem system = installer::system_extraction();
    // Replaces only the query for free space. `free` is captured by value because the function
    // outlives this call. The error stands for a system that cannot answer.
    system.free_space = [free](const fs::path&) -> core::Result<std::uint64_t> {
        if (!free) return core::fail("no such query here");
        return *free;
    };
    return system;
}

TEST(ExtractPackage, RefusesAPackageThatDoesNotFitBeforeWritingAnything)
{
    constexpr std::uint64_t k_margin = installer::k_extraction_margin;
    // Declared sizes that the data does not back: the refusal comes before any read.
    const auto declaring = [](std::string name, std::uint64_t size) {
        // The entry holds one byte of data, whatever it declares. Zip64 fields are needed because
        // the sizes used below do not fit in 32 bits.
        auto entry = stored_entry(std::move(name), "x");
        entry.compressed_size = entry.uncompressed_size = size;
        entry.zip64 = true;
        return entry;
    };
    struct Case {
        const char* what;
        std::vector<test_support::ZipEntry> entries;
        std::optional<std::uint64_t> free;
        std::string needs; // empty: it fits
    };
    // Each file is counted in units of 4096 bytes, so the 2 bytes of "{}" need 4096, and exactly
    // that much above the margin is enough. The terabyte case adds up to 1099511627776 + 4096 =
    // 1099511631872. In the overflow case two sizes of 2^63 would wrap to 0 and seem to fit, so
    // the sum must not wrap. When the free space is unknown, extraction goes ahead.
    const Case cases[] = {
        {"fits with the margin", {stored_entry("manifest.json", "{}")}, k_margin + 4096, ""},
        {"one byte short of the margin", {stored_entry("manifest.json", "{}")}, k_margin + 4095,
         "the package needs 4096 bytes and a margin of " + std::to_string(k_margin) + "; " +
             std::to_string(k_margin + 4095) + " bytes are free"},
        {"folders cost nothing", {stored_entry("a/", ""), stored_entry("b/", "")}, k_margin, ""},
        {"a terabyte declared", {stored_entry("manifest.json", "{}"), declaring("big.bin", 1ull << 40)},
         std::uint64_t{500} << 30, "the package needs 1099511631872 bytes"},
        {"sizes that overflow when added",
         {declaring("a.bin", 1ull << 63), declaring("b.bin", 1ull << 63), declaring("c.bin", ~0ull)},
         ~0ull - 1, "the package needs"},
        {"free space unknown", {stored_entry("manifest.json", "{}")}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ZipArchive archive;
        archive.entries = c.entries;
        test_support::write_file(dir / "package.zip", test_support::write_zip(archive));
        const auto package = installer::extract_package(dir / "package.zip", dir / "job", "1", with_free_space(c.free));
        if (c.needs.empty()) {
            // The case with folders only passes the space check and then fails because it has no
            // files, so that error also counts as fitting.
            EXPECT_TRUE(package || package.error().outermost() == "pacote da extensao esta vazio")
                << core::failure_text(package.error());
            continue;
        }
        ASSERT_FALSE(package);
        const fs::path staging = dir / "job" / "unzipped";
        EXPECT_EQ(package.error().outermost(), "espaco livre insuficiente em " + core::display(staging));
        const std::string text = core::failure_text(package.error());
        EXPECT_NE(text.find(": " + c.needs), std::string::npos) << text;
        // The staging folder exists by now, since is_empty throws on a missing path, but no entry
        // has been written to it.
        EXPECT_TRUE(fs::is_empty(staging));
    }
}

TEST(ExtractPackage, AWriteToAFullDiskSaysSo)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs a device that is always full";
#else
    // Every write to /dev/full fails as a full disk does.
    installer::ExtractionSystem system = installer::system_extraction();
    // Whatever path is asked for, the device is opened, so creating the file succeeds and the
    // failure comes from writing to it.
    system.create_file = [](const fs::path&) { return platform::File::create("/dev/full"); };
    TempDir dir;
    ZipArchive archive;
    archive.entries = {stored_entry("manifest.json", "{}")};
    test_support::write_file(dir / "package.zip", test_support::write_zip(archive));
    const auto package = installer::extract_package(dir / "package.zip", dir / "job", "1", system);
    ASSERT_FALSE(package);
    const auto& messages = package.error().messages();
    // The messages run from the outermost inwards: the entry, then the plain reason, then at least
    // one more detail whose text is not checked. The size is asserted first so that the indexing
    // below stays in range.
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0], "nao foi possivel extrair manifest.json");
    EXPECT_EQ(messages[1], "no space left");
#endif
}

} // namespace
