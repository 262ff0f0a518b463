#include "installer/install_transaction.hpp"

#include "core/path_text.hpp"
#include "i18n/text_tables.hpp"
#include "installer/update_job.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;
using installer::ExtractedPackage;
using test_support::TempDir;

using Files = std::map<std::string, std::string>; // relative path -> content

void write_files(const fs::path& root, const Files& files)
{
    for (const auto& [relative, content] : files) test_support::write_file(root / core::path_from_utf8(relative), content);
}

// Every regular file below `root` with its content: two folders are equal for the user
// when these are.
Files read_files(const fs::path& root)
{
    Files files;
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) {
            const std::u8string key = entry.path().lexically_relative(root).generic_u8string();
            files[std::string(key.begin(), key.end())] = test_support::read_file(entry.path());
        }
    return files;
}

ExtractedPackage make_package(const fs::path& root, const Files& files, std::string version = "2.0.0")
{
    write_files(root, files);
    ExtractedPackage package{root, {.version = std::move(version), .name = std::nullopt}, {}};
    for (const auto& [relative, content] : files)
        package.files[relative] = {installer::sha256_file(root / core::path_from_utf8(relative)).value(), content.size()};
    return package;
}

config::ManagedInventory inventory_for(const fs::path& folder, const Files& installed)
{
    TempDir scratch;
    const ExtractedPackage recorded = make_package(scratch.path(), installed, "1.0.0");
    return {folder, "1.0.0", recorded.files};
}

// A file system whose operations fail at chosen positions, counting from 1, and which
// remembers the snapshots it was asked to make.
class FaultyFileSystem final : public installer::FileSystem {
public:
    std::set<int> fail_at;
    int count = 0;
    std::vector<fs::path> snapshots;

    core::Result<> create_directories(const fs::path& folder) override
    {
        if (fault()) return core::fail("injected fault");
        return FileSystem::create_directories(folder);
    }
    core::Result<> copy_file(const fs::path& from, const fs::path& to) override
    {
        if (core::display(to).find("rollback") != std::string::npos) snapshots.push_back(to);
        if (fault()) return core::fail("injected fault");
        return FileSystem::copy_file(from, to);
    }
    core::Result<> remove_file(const fs::path& path) override
    {
        if (fault()) return core::fail("injected fault");
        return FileSystem::remove_file(path);
    }
    core::Result<std::string> sha256(const fs::path& path) override
    {
        if (fault()) return core::fail("injected fault");
        return FileSystem::sha256(path);
    }

private:
    bool fault() { return fail_at.contains(++count); }
};

// An installation of 1.0.0 that the user has lived with, and a 2.0.0 package that
// overwrites, adds and drops files.
struct Scenario {
    TempDir dir;
    fs::path ext = dir / "ext";
    fs::path backups = dir / "backups";
    Files installed = {{"manifest.json", "{\"version\": \"1.0.0\"}"},
                       {"js/a.js", "a1"},
                       {"js/edited.js", "e1"},
                       {"old.js", "old"},
                       {"old-edited.js", "oe1"}};
    Files before;
    config::ManagedInventory inventory;
    ExtractedPackage package;

    Scenario()
    {
        write_files(ext, installed);
        write_files(ext, {{"js/edited.js", "edited by the user"},
                          {"old-edited.js", "also edited"},
                          {"user-notes.txt", "mine"},
                          {"css/style.css", "the user's own file with a package name"}});
        before = read_files(ext);
        inventory = inventory_for(ext, installed);
        package = make_package(dir / "package", {{"manifest.json", "{\"version\": \"2.0.0\"}"},
                                                  {"js/a.js", "a2"},
                                                  {"js/edited.js", "e2"},
                                                  {"css/style.css", "s2"},
                                                  {"new/deep/file.bin", std::string(70'000, '\x7f')}});
    }
};

TEST(InstallPackage, UpdatesAnInstallationAndBacksUpWhatTheUserChanged)
{
    Scenario s;
    const auto outcome = installer::install_package(s.package, s.ext, s.backups, s.inventory);
    ASSERT_TRUE(outcome) << core::failure_text(outcome.error());

    Files expected = read_files(s.dir / "package");
    expected["user-notes.txt"] = "mine"; // never touched: the updater did not install it
    EXPECT_EQ(read_files(s.ext), expected);

    ASSERT_TRUE(outcome->backup_dir);
    EXPECT_EQ(outcome->backup_dir->parent_path(), s.backups);
    EXPECT_EQ(core::display(outcome->backup_dir->filename()).rfind("backup-", 0), 0u);
    // One backup folder for every file the user changed or owned, and nothing else.
    EXPECT_EQ(read_files(*outcome->backup_dir), (Files{{"css/style.css", "the user's own file with a package name"},
                                                       {"js/edited.js", "edited by the user"},
                                                       {"old-edited.js", "also edited"}}));
    EXPECT_EQ(outcome->installed_version, "2.0.0");
    EXPECT_EQ(outcome->inventory.target_dir, s.ext);
    EXPECT_EQ(outcome->inventory.version, "2.0.0");
    EXPECT_EQ(outcome->inventory.files, s.package.files);
    EXPECT_TRUE(outcome->warnings.empty());
}

TEST(InstallPackage, FirstInstallAndReinstallMakeNoBackups)
{
    TempDir dir;
    const auto ext = dir / "missing" / "ext";
    const auto package = make_package(dir / "package", {{"manifest.json", "{}"}, {"js/a.js", "a"}});
    const auto first = installer::install_package(package, ext, dir / "backups", {});
    ASSERT_TRUE(first) << core::failure_text(first.error());
    EXPECT_EQ(read_files(ext), read_files(dir / "package"));
    EXPECT_FALSE(first->backup_dir);
    EXPECT_TRUE(first->warnings.empty());
    EXPECT_EQ(first->inventory.files, package.files);

    const auto again = installer::install_package(package, ext, dir / "backups", first->inventory);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->backup_dir);
    EXPECT_EQ(read_files(ext), read_files(dir / "package"));
    EXPECT_FALSE(fs::exists(dir / "backups"));
}

TEST(InstallPackage, InventoryOfAnotherFolderCountsAsEmpty)
{
    Scenario s;
    s.inventory.target_dir = s.dir / "elsewhere";
    const auto outcome = installer::install_package(s.package, s.ext, s.backups, s.inventory);
    ASSERT_TRUE(outcome) << core::failure_text(outcome.error());
    // Nothing is removed, and every file that is overwritten is kept first.
    EXPECT_EQ(read_files(s.ext).count("old.js"), 1u);
    EXPECT_EQ(read_files(s.ext).count("old-edited.js"), 1u);
    ASSERT_TRUE(outcome->backup_dir);
    EXPECT_EQ(read_files(*outcome->backup_dir),
              (Files{{"css/style.css", "the user's own file with a package name"},
                     {"js/a.js", "a1"},
                     {"js/edited.js", "edited by the user"},
                     {"manifest.json", "{\"version\": \"1.0.0\"}"}}));
}

TEST(InstallPackage, ManagedFilesTheUserRemovedOrReplaced)
{
    Scenario s;
    fs::remove(s.ext / "old.js");
    fs::remove(s.ext / "old-edited.js");
    fs::create_directories(s.ext / "old-edited.js" / "inside");
    const auto outcome = installer::install_package(s.package, s.ext, s.backups, s.inventory);
    ASSERT_TRUE(outcome) << core::failure_text(outcome.error());
    EXPECT_EQ(outcome->warnings, std::vector<std::string>{"nao removido porque nao e arquivo: old-edited.js"});
    EXPECT_TRUE(fs::is_directory(s.ext / "old-edited.js" / "inside"));
}

TEST(InstallPackage, FolderWhereAFileGoesRollsBackEarlierFiles)
{
    Scenario s;
    fs::create_directories(s.ext / "new" / "deep" / "file.bin");
    const Files before = read_files(s.ext);
    const auto outcome = installer::install_package(s.package, s.ext, s.backups, s.inventory);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(core::failure_text(outcome.error()), "conflito: new/deep/file.bin ja existe e nao e arquivo");
    EXPECT_EQ(read_files(s.ext), before);
    // Backups made before the conflict stay.
    Files kept;
    for (const auto& [relative, content] : read_files(s.backups)) kept[relative.substr(relative.find('/') + 1)] = content;
    EXPECT_EQ(kept, (Files{{"css/style.css", "the user's own file with a package name"},
                           {"js/edited.js", "edited by the user"}}));
}

TEST(InstallPackage, ExtensionFolderThatIsAFile)
{
    TempDir dir;
    test_support::write_file(dir / "ext", "not a folder");
    const auto package = make_package(dir / "package", {{"manifest.json", "{}"}});
    const auto outcome = installer::install_package(package, dir / "ext", dir / "backups", {});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(core::failure_text(outcome.error()), "destino nao e uma pasta: " + core::display(dir / "ext"));
}

TEST(InstallPackage, AFaultAnywhereLeavesTheFolderAsItWas)
{
    int operations = 0;
    {
        Scenario s;
        FaultyFileSystem counting;
        ASSERT_TRUE(installer::install_package(s.package, s.ext, s.backups, s.inventory, counting));
        operations = counting.count;
    }
    ASSERT_GT(operations, 20);
    for (int fault = 1; fault <= operations; ++fault) {
        SCOPED_TRACE("fault at operation " + std::to_string(fault));
        Scenario s;
        FaultyFileSystem files;
        files.fail_at = {fault};
        const auto outcome = installer::install_package(s.package, s.ext, s.backups, s.inventory, files);
        ASSERT_FALSE(outcome);
        EXPECT_NE(core::failure_text(outcome.error()).find("injected fault"), std::string::npos);
        EXPECT_EQ(read_files(s.ext), s.before);
        // Whatever was backed up is a faithful copy of the user's file, and stays.
        for (const auto& [relative, content] : read_files(s.backups)) {
            const auto slash = relative.find('/');
            EXPECT_EQ(s.before.at(relative.substr(slash + 1)), content) << relative;
        }
        for (const fs::path& snapshot : files.snapshots) EXPECT_FALSE(fs::exists(snapshot)) << snapshot;
    }
}

TEST(InstallPackage, FailedRollbackIsReportedInOneMessage)
{
    Scenario s;
    FaultyFileSystem counting;
    ASSERT_TRUE(installer::install_package(s.package, s.ext, s.backups, s.inventory, counting));

    // Fail the last operation (the final removal) and the first operation of the rollback.
    Scenario t;
    FaultyFileSystem files;
    files.fail_at = {counting.count, counting.count + 1};
    const auto outcome = installer::install_package(t.package, t.ext, t.backups, t.inventory, files);
    ASSERT_FALSE(outcome);
    ASSERT_EQ(outcome.error().messages().size(), 1u);
    const std::string text = outcome.error().outermost();
    EXPECT_EQ(text.rfind("nao foi possivel remover ", 0), 0u) << text;
    EXPECT_NE(text.find("; rollback falhou: rollback nao criou "), std::string::npos) << text;
}

TEST(InstallPackage, AFolderHoldingAnotherExtensionIsLeftAlone)
{
    struct Case {
        std::string folder_manifest;
        bool recorded_here; // the updater installed into this folder before
        bool installs;
    };
    const Case cases[] = {
        {R"({"name": "Other Tool", "version": "9.0"})", false, false},
        {R"({"name": "Other Tool", "version": "9.0"})", true, true},  // ours: it was renamed
        {R"({"name": "Veltrano", "version": "1.0"})", false, true},
        {R"({"version": "1.0"})", false, true},                       // no name to tell
        {R"({"name": "__MSG_appName__", "version": "1.0"})", false, true},
        {R"({"name": 7, "version": "1.0"})", false, true},
        {"not json", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder_manifest + (c.recorded_here ? " (recorded here)" : ""));
        TempDir dir;
        const fs::path ext = dir / "ext";
        write_files(ext, {{"manifest.json", c.folder_manifest}, {"popup.js", "theirs"}});
        const Files before = read_files(ext);
        auto package = make_package(dir / "package", {{"manifest.json", R"({"name": "Veltrano", "version": "2.0.0"})"},
                                                      {"popup.js", "ours"}});
        package.manifest.name = "Veltrano";
        config::ManagedInventory inventory;
        if (c.recorded_here) inventory = inventory_for(ext, {{"popup.js", "old"}});

        const auto outcome = installer::install_package(package, ext, dir / "backups", inventory);
        EXPECT_EQ(outcome.has_value(), c.installs);
        if (c.installs) continue;
        EXPECT_EQ(core::failure_text(outcome.error()),
                  "a pasta " + core::display(ext) + " contem a extensao \"Other Tool\" e nao \"Veltrano\"; nada foi alterado");
        EXPECT_EQ(read_files(ext), before);
        EXPECT_FALSE(fs::exists(dir / "backups"));
    }
}

TEST(InstallPackage, EveryFailureReadsInEveryLanguageWithItsCauseLast)
{
    // The failures a fault at each step produces, and the rollback that fails as well.
    std::vector<core::Error> failures;
    int operations = 0;
    {
        Scenario s;
        FaultyFileSystem counting;
        ASSERT_TRUE(installer::install_package(s.package, s.ext, s.backups, s.inventory, counting));
        operations = counting.count;
    }
    for (int fault = 1; fault <= operations + 1; ++fault) {
        Scenario s;
        FaultyFileSystem files;
        // The last round fails the final removal and then the rollback's first step.
        files.fail_at = fault <= operations ? std::set<int>{fault} : std::set<int>{operations, operations + 1};
        auto outcome = installer::install_package(s.package, s.ext, s.backups, s.inventory, files);
        ASSERT_FALSE(outcome);
        failures.push_back(std::move(outcome.error()));
    }
    Scenario s;
    test_support::write_file(s.dir / "file", "x");
    failures.push_back(installer::install_package(s.package, s.dir / "file", s.backups, {}).error());

    for (const core::Error& failure : failures) {
        const std::string text = core::failure_text(failure);
        SCOPED_TRACE(text);
        for (const i18n::Language language : i18n::k_languages) {
            if (language == i18n::Language::PtBr) continue;
            SCOPED_TRACE(i18n::code(language));
            const std::string shown = i18n::localize_error(text, language);
            for (const auto& context : i18n::failure_contexts()) {
                const std::string_view base = context.base;
                const std::string_view opening = base.substr(0, base.find("{}"));
                const std::string_view inner = base.starts_with("{}") ? base.substr(2, base.rfind("{}") - 2) : opening;
                EXPECT_EQ(shown.find(inner.empty() ? base : inner), std::string::npos) << shown;
            }
            if (failure.messages().size() > 1) {
                EXPECT_TRUE(shown.ends_with(": " + failure.messages().back())) << shown;
            }
        }
    }
}

TEST(InventoryAppliesTo, ComparesPathsNotSpellings)
{
    TempDir dir;
    fs::create_directories(dir / "ext");
    const auto applies = [](const std::optional<fs::path>& recorded, const fs::path& folder) {
        return installer::inventory_applies_to({recorded, std::nullopt, {}}, folder);
    };
    EXPECT_FALSE(applies(std::nullopt, dir / "ext"));
    EXPECT_TRUE(applies(dir / "ext", dir / "ext"));
    EXPECT_TRUE(applies(dir.path() / "." / "ext", dir / "ext"));
    EXPECT_TRUE(applies(fs::path(core::display(dir.path()) + "//ext/"), dir / "ext"));
    // Resolved through the file system.
    EXPECT_TRUE(applies(dir / "ext" / ".." / "ext", dir / "ext"));
    EXPECT_FALSE(applies(dir / "other", dir / "ext"));
    EXPECT_FALSE(applies(dir / "gone", dir / "gone-too"));
    EXPECT_TRUE(applies(dir / "gone" / "." / "x", dir / "gone" / "x"));
#ifdef _WIN32
    EXPECT_TRUE(applies(fs::path(L"c:\\Ext"), fs::path(L"C:/Ext")));
    EXPECT_FALSE(applies(fs::path(L"C:\\Zz-not-there\\Ext"), fs::path(L"C:\\Zz-not-there\\ext")));
#else
    EXPECT_FALSE(applies(dir / "EXT", dir / "ext"));
#endif
}

TEST(JoinRelative, RefusesEverythingButPlainParts)
{
    const fs::path base = core::path_from_utf8("base");
    EXPECT_EQ(installer::join_relative(base, "js/a.js").value(), base / "js" / "a.js");
    EXPECT_EQ(installer::join_relative(base, "é/日本.js").value(), base / core::path_from_utf8("é") / core::path_from_utf8("日本.js"));
    for (const std::string& bad : std::vector<std::string>{"", "/a.js", "js//a.js", "js/", "./a.js", "js/../a.js", "..", "js\\a.js",
                                  std::string("a\0b", 3)}) {
        SCOPED_TRACE(bad);
        const auto joined = installer::join_relative(base, bad);
        ASSERT_FALSE(joined);
        EXPECT_EQ(core::failure_text(joined.error()), "caminho relativo inseguro: " + bad);
    }
#ifdef _WIN32
    EXPECT_FALSE(installer::join_relative(base, "C:/Windows/x"));
    EXPECT_FALSE(installer::join_relative(base, "a/C:x"));
#endif
}

} // namespace
