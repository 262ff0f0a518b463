#include "installer/install_transaction.hpp"
#include "installer/transaction/journal.hpp"

#include "core/path_text.hpp"
#include "i18n/text_tables.hpp"
#include "installer/update_job.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

#include "app/app_state.hpp"
#include "config/app_config.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>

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

// Every entry below `root` as the user sees it: files with their content, links with
// their target, and folders. The extension folder is "as before" when this is.
Files read_tree(const fs::path& root)
{
    Files tree;
    if (!fs::exists(fs::symlink_status(root))) return tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::u8string key8 = it->path().lexically_relative(root).generic_u8string();
        const std::string key(key8.begin(), key8.end());
        const auto status = fs::symlink_status(it->path());
        if (fs::is_symlink(status))
            tree[key] = "link -> " + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(status))
            tree[key] = "folder";
        else
            tree[key] = test_support::read_file(it->path());
        // Large files by size and digest, so that a failure stays readable.
        if (tree[key].size() > 64)
            tree[key] = std::to_string(tree[key].size()) + " bytes, sha256 " + installer::sha256_file(it->path()).value();
    }
    return tree;
}

// `now` without the folders that were not in `before`: folders that a transaction made on
// the way stay after its rollback, empty, and are no change for the user.
Files as_before(Files now, const Files& before)
{
    std::erase_if(now, [&](const auto& entry) { return entry.second == "folder" && !before.contains(entry.first); });
    return now;
}

// A file system whose operations fail at chosen positions, counting from 1. Questions
// that cannot fail (what stands at a path, which file it is) and the final clearing up,
// whose failures are ignored by design, are not counted.
class FaultyFileSystem : public installer::FileSystem {
public:
    std::set<int> fail_at;
    int count = 0;
    // The counted operations by name, in order.
    std::vector<std::string> log;
    // Moves onto these paths are refused, as Windows refuses to replace a file that a
    // browser holds open.
    std::set<fs::path> refused_moves;
    // In-place writes onto these paths fail, as for a read-only file of a user who is not
    // root; a rename onto them goes through, as the system allows it.
    std::set<fs::path> read_only;

    core::Result<std::string> sha256(const fs::path& path) override
    {
        if (fault("sha256")) return core::fail("injected fault");
        return FileSystem::sha256(path);
    }
    core::Result<std::string> read_link(const fs::path& path) override
    {
        if (fault("read_link")) return core::fail("injected fault");
        return FileSystem::read_link(path);
    }
    core::Result<std::string> read_file(const fs::path& path) override
    {
        if (fault("read_file")) return core::fail("injected fault");
        return FileSystem::read_file(path);
    }
    core::Result<bool> same_content(const fs::path& a, const fs::path& b) override
    {
        if (fault("same_content")) return core::fail("injected fault");
        return FileSystem::same_content(a, b);
    }
    core::Result<> create_directories(const fs::path& folder) override
    {
        if (fault("create_directories")) return core::fail("injected fault");
        return FileSystem::create_directories(folder);
    }
    core::Result<> copy_file(const fs::path& from, const fs::path& to) override
    {
        if (fault("copy_file")) return core::fail("injected fault");
        if (read_only.contains(to)) return core::fail("Permission denied (os error 13)");
        return FileSystem::copy_file(from, to);
    }
    core::Result<std::string> copy_file_hashed(const fs::path& from, const fs::path& to) override
    {
        if (fault("copy_file_hashed")) return core::fail("injected fault");
        if (read_only.contains(to)) return core::fail("Permission denied (os error 13)");
        return FileSystem::copy_file_hashed(from, to);
    }
    core::Result<> remove_file(const fs::path& path) override
    {
        if (fault("remove_file")) return core::fail("injected fault");
        return FileSystem::remove_file(path);
    }
    core::Result<> move_file(const fs::path& from, const fs::path& to) override
    {
        if (fault("move_file")) return core::fail("injected fault");
        if (refused_moves.contains(to)) return core::fail("Access is denied. (os error 5)");
        return FileSystem::move_file(from, to);
    }
    core::Result<> create_link(const fs::path& path, std::string_view link) override
    {
        if (fault("create_link")) return core::fail("injected fault");
        return FileSystem::create_link(path, link);
    }
    core::Result<> remove_link(const fs::path& path) override
    {
        if (fault("remove_link")) return core::fail("injected fault");
        return FileSystem::remove_link(path);
    }
    core::Result<> remove_empty_folder(const fs::path& path) override
    {
        if (fault("remove_empty_folder")) return core::fail("injected fault");
        return FileSystem::remove_empty_folder(path);
    }
    core::Result<> write_durably(const fs::path& path, std::string_view bytes) override
    {
        if (fault("write_durably")) return core::fail("injected fault");
        return FileSystem::write_durably(path, bytes);
    }
    core::Result<> write_durably_with(const fs::path& path,
                                      const std::function<core::Result<>(const platform::ContentSink&)>& write) override
    {
        if (fault("write_durably")) return core::fail("injected fault");
        return FileSystem::write_durably_with(path, write);
    }
    core::Result<> flush(std::span<const fs::path> files) override
    {
        if (fault("flush")) return core::fail("injected fault");
        return FileSystem::flush(files);
    }

protected:
    virtual bool fault(const char* operation)
    {
        log.emplace_back(operation);
        return fail_at.contains(++count);
    }
};

// Files that the system refuses to overwrite, as a file that a browser holds open on
// Windows, or a read-only file for a user who is not root: every copy onto one fails, after
// the number of copies given here went through.
class LockedFileSystem final : public installer::FileSystem {
public:
    std::map<fs::path, int> locked;

    core::Result<> copy_file(const fs::path& from, const fs::path& to) override
    {
        if (refused(to)) return core::fail("Permission denied (os error 13)");
        return FileSystem::copy_file(from, to);
    }
    core::Result<std::string> copy_file_hashed(const fs::path& from, const fs::path& to) override
    {
        if (refused(to)) return core::fail("Permission denied (os error 13)");
        return FileSystem::copy_file_hashed(from, to);
    }
    // A move onto a locked file is refused whenever a copy would be, and counts for none.
    core::Result<> move_file(const fs::path& from, const fs::path& to) override
    {
        if (const auto found = locked.find(to); found != locked.end() && found->second <= 0)
            return core::fail("Permission denied (os error 13)");
        return FileSystem::move_file(from, to);
    }

private:
    bool refused(const fs::path& to)
    {
        const auto found = locked.find(to);
        return found != locked.end() && found->second-- <= 0;
    }
};

// An installation of 1.0.0 that the user has lived with, and a 2.0.0 package that
// overwrites, adds and drops files.
struct Scenario {
    TempDir dir;
    fs::path ext = dir / "ext";
    fs::path backups = dir / "data" / "backups";
    fs::path transaction = dir / "data" / "transaction";
    Files installed = {{"manifest.json", "{\"version\": \"1.0.0\"}"},
                       {"js/a.js", "a1"},
                       {"js/edited.js", "e1"},
                       {"old.js", "old"},
                       {"old-edited.js", "oe1"}};
    Files before;
    config::ManagedInventory inventory;
    ExtractedPackage package;
    // The package as staged: an install that moves its files takes them away.
    Files package_tree;

    Scenario()
    {
        write_files(ext, installed);
        write_files(ext, {{"js/edited.js", "edited by the user"},
                          {"old-edited.js", "also edited"},
                          {"user-notes.txt", "mine"},
                          {"css/style.css", "the user's own file with a package name"}});
        before = read_tree(ext);
        inventory = inventory_for(ext, installed);
        package = make_package(dir / "package", {{"manifest.json", "{\"version\": \"2.0.0\"}"},
                                                  {"js/a.js", "a2"},
                                                  {"js/edited.js", "e2"},
                                                  {"css/style.css", "s2"},
                                                  {"new/deep/file.bin", std::string(70'000, '\x7f')}});
        package_tree = read_tree(dir / "package");
    }

    // The folder after a successful update: the package, and what the user keeps.
    Files after() const
    {
        Files expected = package_tree;
        expected["user-notes.txt"] = "mine";
        return expected;
    }

    // Every backup is a faithful copy of what the user had.
    void expect_faithful_backups() const
    {
        if (!fs::exists(backups)) return;
        for (const auto& [relative, content] : read_files(backups)) {
            const auto slash = relative.find('/');
            const auto found = before.find(relative.substr(slash + 1));
            if (found == before.end()) {
                ADD_FAILURE() << "a backup of nothing the user had: " << relative;
                continue;
            }
            EXPECT_EQ(found->second, content) << relative;
        }
    }
};

// How the package reaches the folder: copied from a package the caller keeps, or moved
// from one the caller gives up (as the update job does).
enum class Way { Copied, Moved };

const char* name_of(Way way) { return way == Way::Copied ? "copied" : "moved"; }

core::Result<installer::UpdateOutcome> install_by(Way way, const ExtractedPackage& package, const fs::path& ext,
                                                  const fs::path& backups, const config::ManagedInventory& inventory,
                                                  installer::FileSystem& files = installer::real_file_system())
{
    if (way == Way::Copied) return installer::install_package(package, ext, backups, inventory, files);
    ExtractedPackage given = package;
    return installer::install_package(std::move(given), ext, backups, inventory, files);
}

TEST(InstallPackage, UpdatesAnInstallationAndBacksUpWhatTheUserChanged)
{
    Scenario s;
    const auto outcome = installer::install_package(s.package, s.ext, s.backups, s.inventory);
    ASSERT_TRUE(outcome) << core::failure_text(outcome.error());

    EXPECT_EQ(read_tree(s.ext), s.after());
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

    // The journal stays, finished and without snapshots, until the caller has saved.
    ASSERT_TRUE(outcome->journal);
    EXPECT_EQ(*outcome->journal, s.transaction / "journal.json");
    EXPECT_EQ(read_files(s.transaction).size(), 1u);
    installer::finish_transaction(*outcome->journal);
    EXPECT_FALSE(fs::exists(s.transaction));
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

    // A finished journal whose configuration was never saved does not stop the next run.
    const auto again = installer::install_package(package, ext, dir / "backups", first->inventory);
    ASSERT_TRUE(again) << core::failure_text(again.error());
    EXPECT_FALSE(again->backup_dir);
    EXPECT_EQ(read_files(ext), read_files(dir / "package"));
    EXPECT_FALSE(fs::exists(dir / "backups"));
}

// Where the transaction writes: every copy's target and every folder it makes.
class RecordingFileSystem final : public installer::FileSystem {
public:
    std::vector<fs::path> copied_to;
    std::vector<fs::path> folders_made;

    core::Result<> copy_file(const fs::path& from, const fs::path& to) override
    {
        copied_to.push_back(to);
        return FileSystem::copy_file(from, to);
    }
    core::Result<std::string> copy_file_hashed(const fs::path& from, const fs::path& to) override
    {
        copied_to.push_back(to);
        return FileSystem::copy_file_hashed(from, to);
    }
    core::Result<> create_directories(const fs::path& folder) override
    {
        folders_made.push_back(folder);
        return FileSystem::create_directories(folder);
    }

    // The copies that landed in `folder`, by relative path.
    std::set<std::string> copied_into(const fs::path& folder) const
    {
        std::set<std::string> found;
        for (const fs::path& to : copied_to) {
            const fs::path relative = to.lexically_relative(folder);
            if (relative.empty() || *relative.begin() == "..") continue;
            const std::u8string key = relative.generic_u8string();
            found.emplace(key.begin(), key.end());
        }
        return found;
    }
};

TEST(InstallPackage, FilesThatAlreadyHoldThePackagesBytesAreLeftAlone)
{
    TempDir dir;
    const fs::path ext = dir / "ext";
    const fs::path backups = dir / "data" / "backups";
    const Files installed = {{"manifest.json", "{}"}, {"js/same.js", "same"}, {"js/changed.js", "c1"},
                             {"js/edited.js", "e1"}};
    write_files(ext, installed);
    // The user edited a managed file into exactly the new version, and has two files of
    // their own with package names: one as the package has it, one not.
    write_files(ext, {{"js/edited.js", "e2"}, {"css/own.css", "s2"}, {"css/other.css", "mine"}});
    const auto inventory = inventory_for(ext, installed);
    const auto package = make_package(dir / "package", {{"manifest.json", "{}"},
                                                        {"js/same.js", "same"},
                                                        {"js/changed.js", "c2"},
                                                        {"js/edited.js", "e2"},
                                                        {"js/new.js", "n"},
                                                        {"css/own.css", "s2"},
                                                        {"css/other.css", "s2"}});
    // Set a year back and read again: the file system keeps times at its own precision.
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    std::map<std::string, platform::FileIdentity> identities;
    std::map<std::string, fs::file_time_type> times;
    for (const auto& [relative, content] : read_files(ext)) {
        fs::last_write_time(ext / relative, long_ago);
        times[relative] = fs::last_write_time(ext / relative);
        identities[relative] = platform::file_identity(ext / relative).value();
    }

    RecordingFileSystem files;
    const auto outcome = installer::install_package(package, ext, backups, inventory, files);
    ASSERT_TRUE(outcome) << core::failure_text(outcome.error());
    EXPECT_EQ(read_files(ext), read_files(dir / "package"));
    EXPECT_EQ(outcome->inventory.files, package.files);

    // Only what changed was written, and only what the user had of their own was kept.
    EXPECT_EQ(files.copied_into(ext), (std::set<std::string>{"css/other.css", "js/changed.js", "js/new.js"}));
    ASSERT_TRUE(outcome->backup_dir);
    EXPECT_EQ(read_files(*outcome->backup_dir), (Files{{"css/other.css", "mine"}}));
    // A snapshot for each file that is overwritten, none for the others.
    EXPECT_EQ(files.copied_into(dir / "data" / "transaction" / "snapshots").size(), 2u);
    for (const char* relative : {"manifest.json", "js/same.js", "js/edited.js", "css/own.css"}) {
        SCOPED_TRACE(relative);
        EXPECT_EQ(fs::last_write_time(ext / relative), times.at(relative));
        EXPECT_EQ(platform::file_identity(ext / relative).value(), identities.at(relative));
    }
    for (const char* relative : {"js/changed.js", "css/other.css"}) {
        SCOPED_TRACE(relative);
        EXPECT_NE(fs::last_write_time(ext / relative), times.at(relative));
    }
}

// However many files a folder gets, it is made once.
TEST(InstallPackage, EachFolderIsMadeOnce)
{
    std::vector<std::size_t> made;
    for (const int count : {2, 40}) {
        SCOPED_TRACE(count);
        TempDir dir;
        Files content{{"manifest.json", "{}"}};
        for (int i = 0; i < count; ++i) {
            content["js/lib/f" + std::to_string(i) + ".js"] = std::to_string(i);
            content["css/f" + std::to_string(i) + ".css"] = std::to_string(i);
        }
        const auto package = make_package(dir / "package", content);
        RecordingFileSystem files;
        const auto outcome = installer::install_package(package, dir / "ext", dir / "data" / "backups", {}, files);
        ASSERT_TRUE(outcome) << core::failure_text(outcome.error());
        EXPECT_EQ(read_files(dir / "ext"), read_files(dir / "package"));
        made.push_back(files.folders_made.size());
    }
    EXPECT_EQ(made[0], made[1]);
}

// The bytes written are checked against the package's list: a staged file that no longer
// has its listed digest stops the update, which is undone.
TEST(InstallPackage, ACopyThatDisagreesWithTheListIsUndone)
{
    for (const char* relative : {"js/a.js", "new/deep/file.bin"}) {
        SCOPED_TRACE(relative);
        Scenario s;
        test_support::write_file(s.dir / "package" / relative, "not what was listed");
        const auto outcome = installer::install_package(s.package, s.ext, s.backups, s.inventory);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(core::failure_text(outcome.error()), std::string("arquivo copiado com hash inesperado: ") + relative);
        EXPECT_EQ(as_before(read_tree(s.ext), s.before), s.before);
        EXPECT_FALSE(fs::exists(s.transaction));
    }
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

TEST(InstallPackage, FolderWhereAFileGoesFailsBeforeAnyChange)
{
    Scenario s;
    fs::create_directories(s.ext / "new" / "deep" / "file.bin");
    const Files before = read_tree(s.ext);
    const auto outcome = installer::install_package(s.package, s.ext, s.backups, s.inventory);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(core::failure_text(outcome.error()), "conflito: new/deep/file.bin ja existe e nao e arquivo");
    EXPECT_EQ(as_before(read_tree(s.ext), before), before);
    EXPECT_FALSE(fs::exists(s.transaction));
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

// The counted operations of a whole successful update, by name.
std::vector<std::string> operations_of_an_update(Way way)
{
    Scenario s;
    FaultyFileSystem counting;
    EXPECT_TRUE(install_by(way, s.package, s.ext, s.backups, s.inventory, counting));
    return counting.log;
}

TEST(InstallPackage, AFaultAnywhereLeavesTheFolderAsItWas)
{
    for (const Way way : {Way::Copied, Way::Moved}) {
        const std::vector<std::string> operations = operations_of_an_update(way);
        ASSERT_GT(operations.size(), 20u);
        if (way == Way::Moved) {
            EXPECT_NE(std::find(operations.begin(), operations.end(), "move_file"), operations.end());
        }
        for (int fault = 1; fault <= static_cast<int>(operations.size()); ++fault) {
            const std::string& operation = operations[static_cast<std::size_t>(fault - 1)];
            SCOPED_TRACE(std::string(name_of(way)) + ", fault at operation " + std::to_string(fault) + " (" + operation + ")");
            Scenario s;
            FaultyFileSystem files;
            files.fail_at = {fault};
            const auto outcome = install_by(way, s.package, s.ext, s.backups, s.inventory, files);
            if (operation == "move_file") {
                // A refused move copies in place.
                ASSERT_TRUE(outcome) << core::failure_text(outcome.error());
                EXPECT_EQ(read_tree(s.ext), s.after());
                s.expect_faithful_backups();
                continue;
            }
            ASSERT_FALSE(outcome);
            EXPECT_NE(core::failure_text(outcome.error()).find("injected fault"), std::string::npos);
            EXPECT_EQ(as_before(read_tree(s.ext), s.before), s.before);
            s.expect_faithful_backups();
            // Journal and snapshots go with the transaction.
            EXPECT_FALSE(fs::exists(s.transaction));
        }
    }
}

TEST(InstallPackage, ALastingCopyFailureIsUndoneAroundTheFileAndKeepsItsCause)
{
    // The copy onto the locked file fails: everything written before it is put back, the
    // locked file itself still holds what it held, and the message says why.
    Scenario s;
    LockedFileSystem files;
    files.locked = {{s.ext / "js" / "edited.js", 0}};
    const auto outcome = installer::install_package(s.package, s.ext, s.backups, s.inventory, files);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(core::failure_text(outcome.error()),
              "falha ao copiar " + core::display(s.dir / "package" / "js" / "edited.js") + " para " +
                  core::display(s.ext / "js" / "edited.js") + ": Permission denied (os error 13)");
    EXPECT_EQ(as_before(read_tree(s.ext), s.before), s.before);
    s.expect_faithful_backups();
    EXPECT_FALSE(fs::exists(s.transaction));
}

TEST(InstallPackage, ARollbackGoesOnPastWhatItCannotRestoreAndNamesEachWithItsCause)
{
    // js/a.js is written and then locked (a browser opened it); the last package file
    // cannot be written. Every other file is put back, and the message names the one that
    // could not be, with the system's cause.
    Scenario s;
    LockedFileSystem files;
    files.locked = {{s.ext / "js" / "a.js", 1}, {s.ext / "new" / "deep" / "file.bin", 0}};
    const auto outcome = installer::install_package(s.package, s.ext, s.backups, s.inventory, files);
    ASSERT_FALSE(outcome);
    const std::string text = core::failure_text(outcome.error());
    ASSERT_EQ(outcome.error().messages().size(), 1u) << text;
    EXPECT_EQ(text, "falha ao copiar " + core::display(s.dir / "package" / "new" / "deep" / "file.bin") + " para " +
                        core::display(s.ext / "new" / "deep" / "file.bin") +
                        ": Permission denied (os error 13); rollback falhou: rollback nao restaurou " +
                        core::display(s.transaction / "snapshots" / "1") + " para " + core::display(s.ext / "js" / "a.js") +
                        ": Permission denied (os error 13)");
    Files expected = s.before;
    expected["js/a.js"] = "a2";
    expected["new"] = "folder";
    expected["new/deep"] = "folder";
    EXPECT_EQ(read_tree(s.ext), expected);
    // The snapshot stays for the next start.
    EXPECT_EQ(test_support::read_file(s.transaction / "snapshots" / "1"), "a1");
}

TEST(InstallPackage, AFailedRollbackIsReportedAtEveryPositionAndFinishedAtTheNextStart)
{
    // The install fails at its last change; the rollback then fails at each of its own
    // operations in turn. The message names the rollback's failures; the journal stays,
    // and the next start's recovery puts the folder back as it was.
    for (const Way way : {Way::Copied, Way::Moved}) {
        int last_removal = 0;
        {
            Scenario s;
            FaultyFileSystem counting;
            ASSERT_TRUE(install_by(way, s.package, s.ext, s.backups, s.inventory, counting));
            last_removal = static_cast<int>(std::find(counting.log.rbegin(), counting.log.rend(), "remove_file").base() -
                                            counting.log.begin());
        }
        int rollback_operations = 0;
        {
            Scenario s;
            FaultyFileSystem counting;
            counting.fail_at = {last_removal};
            ASSERT_FALSE(install_by(way, s.package, s.ext, s.backups, s.inventory, counting));
            rollback_operations = counting.count - last_removal;
        }
        ASSERT_GT(rollback_operations, 3);
        for (int fault = 1; fault <= rollback_operations; ++fault) {
            SCOPED_TRACE(std::string(name_of(way)) + ", rollback fault at operation " + std::to_string(fault));
            Scenario s;
            FaultyFileSystem files;
            files.fail_at = {last_removal, last_removal + fault};
            const auto outcome = install_by(way, s.package, s.ext, s.backups, s.inventory, files);
            ASSERT_FALSE(outcome);
            const std::string text = core::failure_text(outcome.error());
            EXPECT_EQ(text.rfind("nao foi possivel remover ", 0), 0u) << text;
            const auto failed = text.find("; rollback falhou: ");
            if (failed != std::string::npos) {
                EXPECT_EQ(outcome.error().messages().size(), 1u) << text;
            }
            if (failed == std::string::npos) {
                // The fault hit a check that only saves work (is the file still as before?):
                // the rollback went on the long way and succeeded.
                EXPECT_EQ(as_before(read_tree(s.ext), s.before), s.before);
                continue;
            }
            EXPECT_NE(text.find("injected fault", failed), std::string::npos) << text;
            ASSERT_TRUE(fs::exists(s.transaction / "journal.json"));

            const auto recovered = installer::recover_transaction(s.backups);
            ASSERT_TRUE(recovered) << core::failure_text(recovered.error());
            EXPECT_EQ(recovered->kind, installer::RecoveredTransaction::Kind::RolledBack);
            EXPECT_EQ(as_before(read_tree(s.ext), s.before), s.before);
            s.expect_faithful_backups();
            EXPECT_FALSE(fs::exists(s.transaction));
        }
    }
}

// A file system that ignores letter case below `root`, as NTFS does and as Linux folders
// with case folding do: every name below it is stored in lower case.
class CaseFoldingFileSystem final : public installer::FileSystem {
public:
    // With `identity_per_spelling`, each spelling of a name has an identity of its own, as
    // exFAT through FUSE gives them.
    explicit CaseFoldingFileSystem(fs::path root, bool identity_per_spelling = false)
        : root_(std::move(root)), identity_per_spelling_(identity_per_spelling)
    {
    }

    fs::path fold(const fs::path& path) const
    {
        const fs::path relative = path.lexically_relative(root_);
        if (relative.empty() || *relative.begin() == "..") return path;
        std::string text = core::display(relative);
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return root_ / core::path_from_utf8(text);
    }

    platform::EntryType entry_type(const fs::path& path) override { return FileSystem::entry_type(fold(path)); }
    core::Result<platform::FileIdentity> identity(const fs::path& path) override
    {
        auto identity = FileSystem::identity(fold(path));
        if (identity && identity_per_spelling_) identity->index ^= std::hash<std::string>{}(path.string());
        return identity;
    }
    core::Result<std::string> sha256(const fs::path& path) override { return FileSystem::sha256(fold(path)); }
    core::Result<std::string> read_link(const fs::path& path) override { return FileSystem::read_link(fold(path)); }
    core::Result<std::string> read_file(const fs::path& path) override { return FileSystem::read_file(fold(path)); }
    core::Result<> create_directories(const fs::path& folder) override { return FileSystem::create_directories(fold(folder)); }
    core::Result<> copy_file(const fs::path& from, const fs::path& to) override
    {
        return FileSystem::copy_file(fold(from), fold(to));
    }
    core::Result<std::string> copy_file_hashed(const fs::path& from, const fs::path& to) override
    {
        return FileSystem::copy_file_hashed(fold(from), fold(to));
    }
    core::Result<bool> same_content(const fs::path& a, const fs::path& b) override
    {
        return FileSystem::same_content(fold(a), fold(b));
    }
    core::Result<> remove_file(const fs::path& path) override { return FileSystem::remove_file(fold(path)); }
    core::Result<> create_link(const fs::path& path, std::string_view link) override
    {
        return FileSystem::create_link(fold(path), link);
    }
    core::Result<> remove_link(const fs::path& path) override { return FileSystem::remove_link(fold(path)); }
    core::Result<> remove_empty_folder(const fs::path& path) override { return FileSystem::remove_empty_folder(fold(path)); }

private:
    fs::path root_;
    bool identity_per_spelling_;
};

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

Files lower_keys(const Files& files)
{
    Files lowered;
    for (const auto& [key, value] : files) lowered[lower(key)] = value;
    return lowered;
}

TEST(InstallPackage, ACaseOnlyRenameKeepsTheFile)
{
    // 1.0.0 installed js/Popup.js, 2.0.0 ships js/popup.js: on a file system that ignores
    // case they are one file, which the removal pass must not take for obsolete. Regression:
    // where each spelling has an identity of its own (exFAT through FUSE), the file was
    // removed and success reported.
#ifdef _WIN32
    for (const bool identity_per_spelling : {false}) {
#else
    for (const bool identity_per_spelling : {false, true}) {
#endif
    SCOPED_TRACE(identity_per_spelling ? "an identity per spelling" : "one identity");
    TempDir dir;
    const fs::path ext = dir / "ext";
#ifdef _WIN32
    (void)identity_per_spelling;
    installer::FileSystem& files = installer::real_file_system(); // NTFS, or wine's own folding
    const auto place = [&](const fs::path& path) { return path; };
#else
    CaseFoldingFileSystem files(ext, identity_per_spelling);
    const auto place = [&](const fs::path& path) { return files.fold(path); };
#endif
    const Files installed = {{"js/Popup.js", "p1"}, {"manifest.json", "m1"}};
    for (const auto& [relative, content] : installed)
        test_support::write_file(place(ext / core::path_from_utf8(relative)), content);
    const auto package = make_package(dir / "package", {{"js/popup.js", "p2"}, {"manifest.json", "m2"}});
    const auto outcome = installer::install_package(package, ext, dir / "data" / "backups", inventory_for(ext, installed), files);
    ASSERT_TRUE(outcome) << core::failure_text(outcome.error());
    EXPECT_EQ(lower_keys(read_tree(ext)), (Files{{"js", "folder"}, {"js/popup.js", "p2"}, {"manifest.json", "m2"}}));
    // It was as installed: no backup. The inventory keeps the package's spelling.
    EXPECT_FALSE(outcome->backup_dir);
    EXPECT_EQ(outcome->inventory.files.count("js/popup.js"), 1u);
    EXPECT_EQ(outcome->inventory.files.count("js/Popup.js"), 0u);
    }
}

// Installs `package` over `installed` (with the user's `extra` files and `links`), and
// again with a late failure that must undo everything. Links are relative to the folder.
struct ShapeCase {
    std::string name;
    Files installed;
    Files extra;
    std::vector<std::pair<std::string, std::string>> links; // relative path -> target
    Files package;
    std::string error;     // empty: the update succeeds
    Files after;           // the folder after success (folders and links included)
    Files backed_up;       // the backup folder's files and links
    std::vector<std::string> warnings;
};

TEST(InstallPackage, LinksAndShapeChanges)
{
    const ShapeCase cases[] = {
        {"a file becomes a folder",
         {{"lib", "l1"}, {"m.js", "m1"}}, {}, {},
         {{"lib/index.js", "i2"}, {"m.js", "m2"}},
         "", {{"lib", "folder"}, {"lib/index.js", "i2"}, {"m.js", "m2"}}, {}, {}},
        {"an edited file becomes a folder: the edit is kept",
         {{"lib", "l1"}}, {{"lib", "edited"}}, {},
         {{"lib/index.js", "i2"}},
         "", {{"lib", "folder"}, {"lib/index.js", "i2"}}, {{"lib", "edited"}}, {}},
        {"a folder of managed files becomes a file",
         {{"lib/a.js", "a1"}, {"lib/sub/b.js", "b1"}, {"m.js", "m1"}}, {}, {},
         {{"lib", "l2"}, {"m.js", "m2"}},
         "", {{"lib", "l2"}, {"m.js", "m2"}}, {}, {}},
        {"a folder that holds a file of the user's stays",
         {{"lib/a.js", "a1"}}, {{"lib/mine.txt", "mine"}}, {},
         {{"lib", "l2"}},
         "conflito: lib ja existe e nao e arquivo", {}, {}, {}},
#ifndef _WIN32
        {"a link to a file elsewhere is replaced, never written through",
         {{"m.js", "m1"}}, {}, {{"js/a.js", "../../outside/target.txt"}},
         {{"js/a.js", "a2"}, {"m.js", "m2"}},
         "", {{"js", "folder"}, {"js/a.js", "a2"}, {"m.js", "m2"}}, {{"js/a.js", "link -> ../../outside/target.txt"}}, {}},
        {"a dangling link makes no file elsewhere",
         {{"m.js", "m1"}}, {}, {{"new.js", "../outside/nothing.txt"}},
         {{"new.js", "n2"}, {"m.js", "m2"}},
         "", {{"new.js", "n2"}, {"m.js", "m2"}}, {{"new.js", "link -> ../outside/nothing.txt"}}, {}},
        {"a link where a managed file was is left alone",
         {{"old.js", "o1"}, {"m.js", "m1"}}, {}, {{"old.js", "../outside/target.txt"}},
         {{"m.js", "m2"}},
         "", {{"old.js", "link -> ../outside/target.txt"}, {"m.js", "m2"}}, {}, {"nao removido porque nao e arquivo: old.js"}},
        {"a link as a folder on the way stops the update",
         {{"m.js", "m1"}}, {}, {{"js", "../outside/dir"}},
         {{"js/a.js", "a2"}, {"m.js", "m2"}},
         "conflito: js ja existe e nao e pasta", {}, {}, {}},
#endif
    };
    const Files outside = {{"target.txt", "not the updater's"}, {"dir/a.js", "elsewhere"}};
    for (const ShapeCase& c : cases) {
        for (const auto& [way, late_failure] : {std::pair(Way::Copied, false), std::pair(Way::Copied, true),
                                                std::pair(Way::Moved, false), std::pair(Way::Moved, true)}) {
            if (late_failure && !c.error.empty()) continue;
            SCOPED_TRACE(c.name + ", " + name_of(way) + (late_failure ? ", then a late failure" : ""));
            TempDir dir;
            const fs::path ext = dir / "ext";
            const fs::path backups = dir / "data" / "backups";
            write_files(dir / "outside", outside);
            write_files(ext, c.installed);
            for (const auto& [relative, content] : c.extra) {
                fs::remove(ext / relative);
                test_support::write_file(ext / relative, content);
            }
            for (const auto& [relative, target] : c.links) {
                fs::remove(ext / relative);
                fs::create_directories((ext / relative).parent_path());
                fs::create_symlink(target, ext / relative);
            }
            const Files before = read_tree(ext);
            Files package_files = c.package;
            LockedFileSystem files;
            if (late_failure) {
                // The last file of the package cannot be written.
                package_files["zz-last.js"] = "z";
                files.locked = {{ext / "zz-last.js", 0}};
            }
            const auto package = make_package(dir / "package", package_files);
            const auto outcome = install_by(way, package, ext, backups, inventory_for(ext, c.installed), files);

            EXPECT_EQ(read_files(dir / "outside"), outside);
            if (!c.error.empty() || late_failure) {
                ASSERT_FALSE(outcome);
                if (!c.error.empty()) {
                    EXPECT_EQ(core::failure_text(outcome.error()), c.error);
                }
                EXPECT_EQ(as_before(read_tree(ext), before), before);
                EXPECT_FALSE(fs::exists(dir / "data" / "transaction"));
                continue;
            }
            ASSERT_TRUE(outcome) << core::failure_text(outcome.error());
            EXPECT_EQ(read_tree(ext), c.after);
            EXPECT_EQ(outcome->warnings, c.warnings);
            if (c.backed_up.empty()) {
                EXPECT_FALSE(outcome->backup_dir);
            } else {
                ASSERT_TRUE(outcome->backup_dir);
                Files kept = read_tree(*outcome->backup_dir);
                std::erase_if(kept, [](const auto& entry) { return entry.second == "folder"; });
                EXPECT_EQ(kept, c.backed_up);
            }
        }
    }
}

// Counts the moves of package files that went through (the rename of a restored file or
// of a finished backup is none), and refuses every write onto `locked` (a move or a copy), as on Windows
// for a file a browser holds open.
class CountingFileSystem final : public installer::FileSystem {
public:
    int moves = 0;
    int refused_moves = 0;
    fs::path locked;
    // Claims that every folder lies on one file system, so that moves are tried where the
    // system refuses them.
    bool one_volume = false;

    core::Result<platform::FileIdentity> identity(const fs::path& path) override
    {
        if (one_volume && path.filename() == ".") return platform::FileIdentity{0, 0};
        return FileSystem::identity(path);
    }
    core::Result<> move_file(const fs::path& from, const fs::path& to) override
    {
        auto moved = to == locked ? core::fail("Permission denied (os error 13)") : FileSystem::move_file(from, to);
        if (from.filename().string().starts_with(".veu-restore-") || from.string().ends_with(".veu-partial"))
            return moved;
        if (moved) ++moves;
        else ++refused_moves;
        return moved;
    }
    core::Result<std::string> copy_file_hashed(const fs::path& from, const fs::path& to) override
    {
        if (to == locked) return core::fail("Permission denied (os error 13)");
        return FileSystem::copy_file_hashed(from, to);
    }
};

// Every file below `root` with its content and permissions.
std::map<std::string, std::pair<std::string, fs::perms>> files_and_modes(const fs::path& root)
{
    std::map<std::string, std::pair<std::string, fs::perms>> found;
    for (const auto& [relative, content] : read_files(root))
        found[relative] = {content, fs::status(root / core::path_from_utf8(relative)).permissions()};
    return found;
}

TEST(InstallPackage, MovedFilesEndAsCopiedOnes)
{
    struct Case {
        std::string name;
        Files installed;
        Files edited; // by the user since
        std::vector<std::string> read_only;
        Files package;
    };
    const Case cases[] = {
        {"changed files", {{"a.js", "a1"}, {"lib/b.js", "b1"}}, {}, {}, {{"a.js", "a2"}, {"lib/b.js", "b2"}}},
        {"new files", {{"a.js", "a1"}}, {}, {}, {{"a.js", "a1"}, {"b.js", "b2"}, {"new/deep/c.js", "c2"}}},
        {"removed files", {{"a.js", "a1"}, {"old.js", "o1"}, {"gone/old.js", "g1"}}, {}, {}, {{"a.js", "a2"}}},
        {"files the user changed or added are backed up",
         {{"a.js", "a1"}, {"old.js", "o1"}},
         {{"a.js", "mine"}, {"old.js", "mine too"}, {"notes.txt", "the user's"}, {"keep.txt", "kept"}},
         {},
         {{"a.js", "a2"}, {"notes.txt", "the package's"}}},
        {"read-only files", {{"ro.js", "r1"}, {"gone.js", "g1"}, {"a.js", "a1"}}, {}, {"ro.js", "gone.js"},
         {{"ro.js", "r2"}, {"a.js", "a2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Result {
            std::map<std::string, std::pair<std::string, fs::perms>> folder;
            Files backups;
            config::ManagedFiles inventory;
            std::vector<std::string> warnings;
        };
        std::map<Way, Result> results;
        for (const Way way : {Way::Copied, Way::Moved}) {
            SCOPED_TRACE(name_of(way));
            TempDir dir;
            const fs::path ext = dir / "ext";
            write_files(ext, c.installed);
            for (const auto& [relative, content] : c.edited) {
                fs::remove(ext / relative);
                test_support::write_file(ext / relative, content);
            }
            for (const std::string& relative : c.read_only)
                fs::permissions(ext / relative, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                                fs::perm_options::remove);
            const auto package = make_package(dir / "package", c.package);
            CountingFileSystem files;
            const auto outcome = install_by(way, package, ext, dir / "data" / "backups", inventory_for(ext, c.installed), files);
            ASSERT_TRUE(outcome) << core::failure_text(outcome.error());
            installer::finish_transaction(*outcome->journal);
            EXPECT_FALSE(fs::exists(dir / "data" / "transaction"));
            if (way == Way::Moved) {
                // Not a copy by another name: the staged files went.
                EXPECT_GT(files.moves, 0);
#ifndef _WIN32
                // (Windows refuses to replace a read-only file: that one is copied.)
                EXPECT_EQ(files.refused_moves, 0);
#endif
            } else {
                EXPECT_EQ(files.moves + files.refused_moves, 0);
            }
            Result& result = results[way];
            result.folder = files_and_modes(ext);
            if (outcome->backup_dir) result.backups = read_files(*outcome->backup_dir);
            result.inventory = outcome->inventory.files;
            result.warnings = outcome->warnings;
        }
        const Result& copied = results.at(Way::Copied);
        const Result& moved = results.at(Way::Moved);
        EXPECT_EQ(moved.folder, copied.folder);
        EXPECT_EQ(moved.backups, copied.backups);
        EXPECT_EQ(moved.inventory, copied.inventory);
        EXPECT_EQ(moved.warnings, copied.warnings);
        for (const auto& [relative, content] : c.package) EXPECT_EQ(copied.folder.at(relative).first, content) << relative;
    }
}

// Staged files that the folder already holds, as installed or byte for byte, are removed
// from a package given up before anything is flushed: a flush of the whole file system
// would otherwise write them out, only for the temporary folder's removal to delete them.
// A package the caller keeps is left whole.
TEST(InstallPackage, StagedFilesTheFolderHoldsGoBeforeTheFirstFlush)
{
    class FirstFlushWatch final : public installer::FileSystem {
    public:
        explicit FirstFlushWatch(fs::path staged) : staged_(std::move(staged)) {}
        std::optional<Files> staged_at_first_flush;

        core::Result<> flush(std::span<const fs::path> files) override
        {
            if (!staged_at_first_flush) staged_at_first_flush = read_files(staged_);
            return FileSystem::flush(files);
        }

    private:
        fs::path staged_;
    };

    const Files installed = {{"same.js", "s1"}, {"lib/same.css", "c1"}, {"a.js", "a1"}};
    // Not installed by the updater, but already the package's bytes.
    const Files added_by_hand = {{"copied.js", "p2"}};
    const Files package_files = {
        {"same.js", "s1"}, {"lib/same.css", "c1"}, {"copied.js", "p2"}, {"a.js", "a2"}, {"new/b.js", "b2"}};
    for (const Way way : {Way::Copied, Way::Moved}) {
        SCOPED_TRACE(name_of(way));
        TempDir dir;
        const fs::path ext = dir / "ext";
        write_files(ext, installed);
        write_files(ext, added_by_hand);
        const auto package = make_package(dir / "package", package_files);
        FirstFlushWatch files(package.root);
        const auto outcome = install_by(way, package, ext, dir / "data" / "backups", inventory_for(ext, installed), files);
        ASSERT_TRUE(outcome) << core::failure_text(outcome.error());
        EXPECT_EQ(read_files(ext), package_files);
        ASSERT_TRUE(files.staged_at_first_flush);
        if (way == Way::Copied) {
            EXPECT_EQ(*files.staged_at_first_flush, package_files);
            EXPECT_EQ(read_files(package.root), package_files);
        } else {
            const Files needed = {{"a.js", "a2"}, {"new/b.js", "b2"}};
            EXPECT_EQ(*files.staged_at_first_flush, needed);
        }
    }
}

// Position (from 1) of the last counted operation named `name` in a successful update.
int last_position(const std::vector<std::string>& log, const std::string& name)
{
    return static_cast<int>(std::find(log.rbegin(), log.rend(), name).base() - log.begin());
}

TEST(InstallPackage, ARefusedMoveIsCopiedInPlaceAndStillUndone)
{
    // js/a.js refuses its move (open elsewhere on Windows) and is copied in place. The
    // update either ends as usual or, failing at its very end, is undone to the byte.
    for (const bool late_failure : {false, true}) {
        SCOPED_TRACE(late_failure ? "failing at the end" : "succeeding");
        int marking = 0;
        {
            Scenario s;
            FaultyFileSystem counting;
            counting.refused_moves = {s.ext / "js" / "a.js"};
            ASSERT_TRUE(install_by(Way::Moved, s.package, s.ext, s.backups, s.inventory, counting));
            marking = last_position(counting.log, "write_durably");
        }
        Scenario s;
        FaultyFileSystem files;
        files.refused_moves = {s.ext / "js" / "a.js"};
        if (late_failure) files.fail_at = {marking};
        const auto outcome = install_by(Way::Moved, s.package, s.ext, s.backups, s.inventory, files);
        s.expect_faithful_backups();
        if (!late_failure) {
            ASSERT_TRUE(outcome) << core::failure_text(outcome.error());
            EXPECT_EQ(read_tree(s.ext), s.after());
            continue;
        }
        ASSERT_FALSE(outcome);
        EXPECT_EQ(as_before(read_tree(s.ext), s.before), s.before);
        EXPECT_FALSE(fs::exists(s.transaction));
    }

    // Two names of one file: the file lib goes (a folder takes its place) and keep.js,
    // its other name, changes in place, as a file that may be one under another spelling
    // is. Undone, both names hold the old bytes again.
    int marking = 0;
    for (const bool counting : {true, false}) {
        SCOPED_TRACE(counting ? "succeeding" : "failing at the end");
        TempDir dir;
        const fs::path ext = dir / "ext";
        test_support::write_file(ext / "lib", "l1");
        fs::create_hard_link(ext / "lib", ext / "keep.js");
        const Files before = read_tree(ext);
        const auto package = make_package(dir / "package", {{"lib/index.js", "i2"}, {"keep.js", "k2"}});
        FaultyFileSystem files;
        if (!counting) files.fail_at = {marking};
        const auto outcome = install_by(Way::Moved, package, ext, dir / "data" / "backups",
                                        inventory_for(ext, {{"lib", "l1"}, {"keep.js", "l1"}}), files);
        if (counting) {
            ASSERT_TRUE(outcome) << core::failure_text(outcome.error());
            EXPECT_EQ(read_tree(ext), (Files{{"keep.js", "k2"}, {"lib", "folder"}, {"lib/index.js", "i2"}}));
            marking = last_position(files.log, "write_durably");
            continue;
        }
        ASSERT_FALSE(outcome);
        EXPECT_EQ(read_tree(ext), before);
    }
}

#ifndef _WIN32

// A folder on the file system of `base`, removed with its content.
class FolderOn {
public:
    explicit FolderOn(const fs::path& base)
        : holder_(base / ("veu-test-" + std::to_string(::getpid()) + "-" +
                          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
    {
        fs::create_directories(holder_);
    }
    FolderOn(const FolderOn&) = delete;
    FolderOn& operator=(const FolderOn&) = delete;
    ~FolderOn()
    {
        std::error_code ignored;
        fs::remove_all(holder_, ignored);
    }
    [[nodiscard]] fs::path operator/(const fs::path& child) const { return holder_ / child; }

private:
    fs::path holder_;
};

TEST(InstallPackage, FilesOnOtherFileSystemsAreCopied)
{
    // /dev/shm (tmpfs) and the temporary folder lie on different file systems here.
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    {
        TempDir probe;
        if (platform::file_identity("/dev/shm")->volume == platform::file_identity(probe.path())->volume)
            GTEST_SKIP() << "/dev/shm shares the temporary folder's file system";
    }
    enum class Where { PackageElsewhere, SnapshotsElsewhere, PackageElsewhereUnforeseen };
    for (const Where where : {Where::PackageElsewhere, Where::SnapshotsElsewhere, Where::PackageElsewhereUnforeseen}) {
        for (const bool late_failure : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(where)) + (late_failure ? ", failing late" : ""));
            TempDir here;
            FolderOn shm("/dev/shm");
            const fs::path ext = here / "ext";
            const fs::path data = where == Where::SnapshotsElsewhere ? shm / "data" : here / "data";
            const fs::path staged = where == Where::SnapshotsElsewhere ? here / "package" : shm / "package";
            const Files installed = {{"a.js", "a1"}, {"old.js", "o1"}, {"lib/b.js", "b1"}};
            write_files(ext, installed);
            test_support::write_file(ext / "lib" / "b.js", "edited");
            const Files before = read_tree(ext);
            Files package_files = {{"a.js", "a2"}, {"lib/b.js", "b2"}, {"new.js", "n2"}};
            if (late_failure) package_files["zz-last.js"] = "z";
            const auto package = make_package(staged, package_files);
            CountingFileSystem files;
            files.one_volume = where == Where::PackageElsewhereUnforeseen;
            if (late_failure) files.locked = ext / "zz-last.js";
            const auto outcome = install_by(Way::Moved, package, ext, data / "backups", inventory_for(ext, installed), files);

            switch (where) {
            case Where::PackageElsewhere: // nothing moves
                EXPECT_EQ(files.moves + files.refused_moves, 0);
                break;
            case Where::SnapshotsElsewhere: // files move
                EXPECT_GT(files.moves, 0);
                break;
            case Where::PackageElsewhereUnforeseen: // every move is tried and refused (EXDEV)
                EXPECT_EQ(files.moves, 0);
                EXPECT_GE(files.refused_moves, 3);
                break;
            }
            if (late_failure) {
                ASSERT_FALSE(outcome);
                EXPECT_EQ(as_before(read_tree(ext), before), before);
                EXPECT_FALSE(fs::exists(data / "transaction"));
                continue;
            }
            ASSERT_TRUE(outcome) << core::failure_text(outcome.error());
            EXPECT_EQ(read_tree(ext), (Files{{"a.js", "a2"}, {"lib", "folder"}, {"lib/b.js", "b2"}, {"new.js", "n2"}}));
            ASSERT_TRUE(outcome->backup_dir);
            EXPECT_EQ(read_files(*outcome->backup_dir), (Files{{"lib/b.js", "edited"}}));
        }
    }
}

#endif

#ifndef _WIN32

// Regression: a full disk during a backup's copy left the cut-off copy as if it were the
// backup. The copy fails after half its bytes: the update fails with the cause, and neither
// the folder nor the backups keep anything of it.
TEST(InstallPackage, AFullDiskDuringABackupLeavesNoPartialBackup)
{
    class FullDisk final : public installer::FileSystem {
    public:
        fs::path backups;
        core::Result<> copy_file(const fs::path& from, const fs::path& to) override
        {
            const auto [end, at] = std::mismatch(backups.begin(), backups.end(), to.begin(), to.end());
            if (end != backups.end()) return FileSystem::copy_file(from, to);
            const std::string bytes = test_support::read_file(from);
            test_support::write_file(to, bytes.substr(0, bytes.size() / 2));
            return core::fail("no space left");
        }
    };
    for (const Way way : {Way::Copied, Way::Moved}) {
        SCOPED_TRACE(name_of(way));
        Scenario s;
        FullDisk files;
        files.backups = s.backups;
        const auto outcome = install_by(way, s.package, s.ext, s.backups, s.inventory, files);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(core::failure_text(outcome.error()), "nao foi possivel salvar backup de css/style.css: no space left");
        EXPECT_EQ(read_tree(s.ext), s.before);
        EXPECT_EQ(read_tree(s.backups), Files{});
        EXPECT_FALSE(fs::exists(s.transaction));
    }
}

// Regression: a folder swapped for a link once the journal was written was written
// through, and the update reported success. Here js/ is moved aside and a link to a folder
// outside takes its place as the journal reaches the disk.
TEST(InstallPackage, AFolderSwappedForALinkDuringTheUpdateIsNeverWrittenThrough)
{
    class SwappingFileSystem final : public installer::FileSystem {
    public:
        fs::path journal, folder, aside, outside;
        bool swapped = false;

        core::Result<> write_durably(const fs::path& path, std::string_view bytes) override
        {
            TRY(FileSystem::write_durably(path, bytes));
            swap_after(path);
            return {};
        }
        core::Result<> write_durably_with(const fs::path& path,
                                          const std::function<core::Result<>(const platform::ContentSink&)>& write) override
        {
            TRY(FileSystem::write_durably_with(path, write));
            swap_after(path);
            return {};
        }

    private:
        void swap_after(const fs::path& path)
        {
            if (swapped || path != journal) return;
            swapped = true;
            fs::rename(folder, aside);
            fs::create_directory_symlink(outside, folder);
        }
    };

    for (const Way way : {Way::Copied, Way::Moved}) {
        SCOPED_TRACE(name_of(way));
        Scenario s;
        const Files outside = {{"a.js", "outside a"}, {"edited.js", "outside edited"}};
        write_files(s.dir / "outside", outside);
        SwappingFileSystem files;
        files.journal = s.transaction / "journal.json";
        files.folder = s.ext / "js";
        files.aside = s.dir / "js-aside";
        files.outside = s.dir / "outside";

        const auto outcome = install_by(way, s.package, s.ext, s.backups, s.inventory, files);
        ASSERT_TRUE(files.swapped);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(core::failure_text(outcome.error()),
                  core::display(s.ext / "js") + " deixou de ser uma pasta durante a atualizacao; nada foi gravado atraves dele");
        EXPECT_EQ(read_files(s.dir / "outside"), outside);
        // Everything else is back; js/ is the link, and the folder moved aside is untouched.
        Files expected = s.before;
        Files aside;
        for (auto it = expected.begin(); it != expected.end();) {
            if (it->first.starts_with("js/")) {
                aside[it->first.substr(3)] = it->second;
                it = expected.erase(it);
            } else {
                ++it;
            }
        }
        expected["js"] = "link -> " + (s.dir / "outside").string();
        EXPECT_EQ(as_before(read_tree(s.ext), expected), expected);
        EXPECT_EQ(read_files(s.dir / "js-aside"), aside);
        EXPECT_FALSE(fs::exists(s.transaction));
    }
}

// Stops the process dead, as a kill or a power cut would, at one operation, after the
// faults of `fail_at`. Clearing up counts here too: a kill can come at any moment.
class KillingFileSystem final : public FaultyFileSystem {
public:
    int kill_at = 0;

    core::Result<> remove_all(const fs::path& folder) override
    {
        (void)fault("remove_all");
        return FileSystem::remove_all(folder);
    }
    // A kill at a copy lands in its middle: half the bytes are written.
    core::Result<> copy_file(const fs::path& from, const fs::path& to) override
    {
        if (count + 1 == kill_at) {
            const std::string bytes = test_support::read_file(from);
            test_support::write_file(to, bytes.substr(0, bytes.size() / 2));
        }
        return FaultyFileSystem::copy_file(from, to);
    }

protected:
    bool fault(const char* operation) override
    {
        log.emplace_back(operation);
        if (++count == kill_at) ::raise(SIGKILL);
        return fail_at.contains(count);
    }
};

// What the program does with an update: the transaction on the job's thread, then the
// configuration save and the journal's removal on the window's.
void update_as_the_program_does(const Scenario& s, const fs::path& config_file, installer::FileSystem& files,
                                Way way = Way::Copied)
{
    auto outcome = install_by(way, s.package, s.ext, s.backups, s.inventory, files);
    if (!outcome) return;
    config::AppConfig config = config::load_config(config_file);
    config.installed_version = outcome->installed_version;
    config.inventory = outcome->inventory;
    if (config::save_config(config, config_file) && outcome->journal)
        installer::finish_transaction(*outcome->journal, files);
}

// The ways an update can go: copied; moved; moved but for one file that refuses the move
// (that file is copied in place).
struct Route {
    Way way = Way::Copied;
    bool refusal = false;
};
constexpr Route k_routes[] = {{Way::Copied, false}, {Way::Moved, false}, {Way::Moved, true}};

std::string name_of(const Route& route)
{
    return std::string(name_of(route.way)) + (route.refusal ? ", one move refused" : "");
}

struct KilledRun {
    Scenario s;
    fs::path config_file = s.dir / "config" / "config.json";
    config::AppConfig config;
    Route route;

    explicit KilledRun(Route how = {}) : route(how)
    {
        config.extension_dir = s.ext;
        config.installed_version = "1.0.0";
        config.inventory = s.inventory;
        EXPECT_TRUE(config::save_config(config, config_file));
        // Read-only for anyone but root, who runs the tests; it must come back all the same.
        fs::permissions(s.ext / "js" / "a.js", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        s.before = read_tree(s.ext);
    }

    // Runs the update in a child process that is killed at operation `kill_at`; true when
    // it was killed (false: it ran to its end first).
    bool run_killed_at(int kill_at)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            KillingFileSystem files;
            files.kill_at = kill_at;
            refuse(files);
            update_as_the_program_does(s, config_file, files, route.way);
            std::_Exit(0);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    // js/a.js, the first file that had a snapshot, refuses its move.
    void refuse(FaultyFileSystem& files) const
    {
        if (route.refusal) files.refused_moves = {s.ext / "js" / "a.js"};
    }

    app::AppState start()
    {
        return app::create_app_state(app::Services{}, [this]() -> core::Result<config::AppPaths> {
            return config::AppPaths{config_file, s.backups};
        });
    }
};

TEST(InstallRecovery, AKillAtAnyPointIsUndoneOrFinishedAtTheNextStart)
{
    for (const Route& route : k_routes) {
        int operations = 0;
        {
            KilledRun counting(route);
            KillingFileSystem files;
            counting.refuse(files);
            update_as_the_program_does(counting.s, counting.config_file, files, route.way);
            operations = files.count;
            ASSERT_EQ(read_tree(counting.s.ext), counting.s.after());
            const auto copies = std::count(files.log.begin(), files.log.end(), "copy_file");
            // The kills meet moves where the route has them, and with the refusal a copy in
            // place; the journal is written twice, pending and finished, on every route.
            if (route.way == Way::Moved) {
                EXPECT_GT(std::count(files.log.begin(), files.log.end(), "move_file"), 0);
            }
            if (route.refusal) {
                EXPECT_EQ(std::count(files.log.begin(), files.log.end(), "write_durably"), 2);
                EXPECT_GT(copies, 0);
            }
        }
        ASSERT_GT(operations, 20);
        int undone = 0;
        int finished = 0;
        for (int kill_at = 1; kill_at <= operations; ++kill_at) {
            SCOPED_TRACE(name_of(route) + ", killed at operation " + std::to_string(kill_at));
            KilledRun run(route);
            ASSERT_TRUE(run.run_killed_at(kill_at));
            const bool journal_left = fs::exists(run.s.transaction / "journal.json");

            const app::AppState state = run.start();
            const auto loaded = config::read_config_file(run.config_file);
            ASSERT_EQ(loaded.state, config::ConfigFileState::Loaded);
            EXPECT_EQ(loaded.config, state.config);
            EXPECT_FALSE(fs::exists(run.s.transaction));
            run.s.expect_faithful_backups();

            const Files now = read_tree(run.s.ext);
            if (as_before(now, run.s.before) == run.s.before) {
                ++undone;
                EXPECT_EQ(state.config.inventory, run.s.inventory);
                EXPECT_EQ(state.config.installed_version, "1.0.0");
                EXPECT_EQ(state.status_message, journal_left ? "An interrupted update was undone." : "Ready.");
            } else {
                ++finished;
                EXPECT_EQ(now, run.s.after());
                EXPECT_EQ(state.config.inventory.files, run.s.package.files);
                EXPECT_EQ(state.config.installed_version, "2.0.0");
                EXPECT_EQ(state.status_message, "Ready.");
            }
        }
        // Both endings were met: kills before the last file was in place, and after.
        EXPECT_GT(undone, 20);
        EXPECT_GT(finished, 0);
    }
}

TEST(InstallRecovery, AFileThatCannotBeReopenedForWritingIsPutBackWholeWithItsMode)
{
    // js/a.js is read-only for its user: it cannot be reopened for writing, but a rename
    // may replace it, and the update moves its new version in. The last change fails and
    // the rollback is killed at each of its operations in turn (or not at all); the
    // recovery at the next start, which sees the same file system, puts the folder back
    // byte for byte, with the file's mode, and leaves nothing of its own beside it.
    const auto read_only = [](const Scenario& s, FaultyFileSystem& files) { files.read_only = {s.ext / "js" / "a.js"}; };
    const auto prepare = [](Scenario& s) {
        fs::permissions(s.ext / "js" / "a.js", fs::perms::owner_read | fs::perms::group_read);
        s.before = read_tree(s.ext);
    };
    int last_removal = 0;
    int rollback_operations = 0;
    {
        Scenario s;
        prepare(s);
        FaultyFileSystem counting;
        read_only(s, counting);
        ASSERT_TRUE(install_by(Way::Moved, s.package, s.ext, s.backups, s.inventory, counting));
        last_removal = static_cast<int>(std::find(counting.log.rbegin(), counting.log.rend(), "remove_file").base() -
                                        counting.log.begin());
    }
    {
        Scenario s;
        prepare(s);
        FaultyFileSystem files;
        read_only(s, files);
        files.fail_at = {last_removal};
        const auto outcome = install_by(Way::Moved, s.package, s.ext, s.backups, s.inventory, files);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(core::failure_text(outcome.error()).find("rollback falhou"), std::string::npos)
            << core::failure_text(outcome.error());
        EXPECT_EQ(as_before(read_tree(s.ext), s.before), s.before);
        EXPECT_EQ(fs::status(s.ext / "js" / "a.js").permissions(), fs::perms::owner_read | fs::perms::group_read);
        EXPECT_FALSE(fs::exists(s.transaction));
        rollback_operations = files.count - last_removal;
    }
    ASSERT_GT(rollback_operations, 3);
    for (int kill = 0; kill <= rollback_operations; ++kill) {
        SCOPED_TRACE("rollback killed at its operation " + std::to_string(kill));
        Scenario s;
        prepare(s);
        const pid_t child = ::fork();
        if (child == 0) {
            KillingFileSystem files;
            read_only(s, files);
            files.fail_at = {last_removal};
            files.kill_at = last_removal + kill;
            (void)install_by(Way::Moved, s.package, s.ext, s.backups, s.inventory, files);
            std::_Exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        FaultyFileSystem files;
        read_only(s, files);
        const auto recovered = installer::recover_transaction(s.backups, files);
        ASSERT_TRUE(recovered) << core::failure_text(recovered.error());
        EXPECT_EQ(as_before(read_tree(s.ext), s.before), s.before);
        EXPECT_EQ(fs::status(s.ext / "js" / "a.js").permissions(), fs::perms::owner_read | fs::perms::group_read);
        EXPECT_FALSE(fs::exists(s.transaction));
        s.expect_faithful_backups();
    }
}

// A large package's journal runs past several 64 KiB pieces of a write; what recovery
// reads back from it must be the whole of it: the text parses, steps included, and the
// inventory is the package's.
TEST(InstallRecovery, AJournalOfManyPiecesReadsBackWhole)
{
    Files installed;
    Files next;
    for (int i = 0; i < 1500; ++i) {
        const std::string name = "scripts/a-rather-long-folder-name/module-" + std::to_string(i) + ".js";
        installed[name] = "old " + std::to_string(i);
        next[name] = "new " + std::to_string(i);
    }
    installed["manifest.json"] = "{\"version\": \"1.0.0\"}";
    next["manifest.json"] = "{\"version\": \"2.0.0\"}";

    TempDir dir;
    const fs::path ext = dir / "ext";
    const fs::path backups = dir / "data" / "backups";
    write_files(ext, installed);
    const config::ManagedInventory inventory = inventory_for(ext, installed);
    const ExtractedPackage package = make_package(dir / "package", next);

    const auto outcome = installer::install_package(package, ext, backups, inventory);
    ASSERT_TRUE(outcome) << core::failure_text(outcome.error());
    ASSERT_TRUE(outcome->journal);
    ASSERT_GT(fs::file_size(*outcome->journal), 4u * 64 * 1024);
    const auto recovered = installer::recover_transaction(backups);
    ASSERT_TRUE(recovered) << core::failure_text(recovered.error());
    EXPECT_EQ(recovered->kind, installer::RecoveredTransaction::Kind::Finished);
    EXPECT_EQ(recovered->inventory.files, package.files);
    EXPECT_EQ(read_files(ext), next);
}

TEST(InstallRecovery, ARecoveryThatFailsAtAnyPositionKeepsItsJournalForTheNextTry)
{
    // Killed just before the journal is marked finished: every change must be undone.
    for (const Route& route : k_routes) {
        int kill_at = 0;
        {
            KilledRun counting(route);
            KillingFileSystem files;
            counting.refuse(files);
            update_as_the_program_does(counting.s, counting.config_file, files, route.way);
            // The last durable write marks the journal finished; those before write it.
            const auto marking = std::find(files.log.rbegin(), files.log.rend(), "write_durably");
            ASSERT_NE(marking, files.log.rend());
            kill_at = static_cast<int>(std::prev(marking.base()) - files.log.begin()) + 1;
        }
        int recovery_operations = 0;
        {
            KilledRun run(route);
            ASSERT_TRUE(run.run_killed_at(kill_at));
            FaultyFileSystem counting;
            ASSERT_TRUE(installer::recover_transaction(run.s.backups, counting));
            recovery_operations = counting.count;
            EXPECT_EQ(as_before(read_tree(run.s.ext), run.s.before), run.s.before);
        }
        ASSERT_GT(recovery_operations, 5);
        for (int fault = 1; fault <= recovery_operations; ++fault) {
            SCOPED_TRACE(name_of(route) + ", recovery fault at operation " + std::to_string(fault));
            KilledRun run(route);
            ASSERT_TRUE(run.run_killed_at(kill_at));
            FaultyFileSystem failing;
            failing.fail_at = {fault};
            const auto first = installer::recover_transaction(run.s.backups, failing);
            if (first) {
                // The fault hit a check that only saves work; the long way round worked.
                EXPECT_EQ(first->kind, installer::RecoveredTransaction::Kind::RolledBack);
            } else {
                EXPECT_NE(core::failure_text(first.error()).find("injected fault"), std::string::npos);
                EXPECT_TRUE(fs::exists(run.s.transaction / "journal.json"));
                const app::AppState state = run.start();
                EXPECT_EQ(state.status_message, "An interrupted update was undone.");
            }
            EXPECT_EQ(as_before(read_tree(run.s.ext), run.s.before), run.s.before);
            EXPECT_FALSE(fs::exists(run.s.transaction));
            run.s.expect_faithful_backups();
        }
    }
}

// Regression: with the extension folder deleted after an interrupted update, recovery made
// it again, holding the old version's files. Now nothing comes back and the user is told.
TEST(InstallRecovery, AFolderDeletedSinceIsNotMadeAgain)
{
    int kill_at = 0;
    {
        KilledRun counting;
        KillingFileSystem files;
        update_as_the_program_does(counting.s, counting.config_file, files, Way::Copied);
        // Just before the journal is marked finished, as above.
        const auto marking = std::find(files.log.rbegin(), files.log.rend(), "write_durably");
        ASSERT_NE(marking, files.log.rend());
        kill_at = static_cast<int>(std::prev(marking.base()) - files.log.begin()) + 1;
    }
    KilledRun run;
    ASSERT_TRUE(run.run_killed_at(kill_at));
    ASSERT_TRUE(fs::exists(run.s.transaction / "journal.json"));
    fs::remove_all(run.s.ext);
    const app::AppState state = run.start();
    EXPECT_EQ(state.status_message, "An update of " + core::display(run.s.ext) +
                                        " was interrupted, and the folder is gone now: nothing was put back.");
    EXPECT_FALSE(fs::exists(run.s.ext));
    EXPECT_FALSE(fs::exists(run.s.transaction));
}

#endif

// A journal byte for byte as the earlier writer, which wrote it member by member, left it:
// a run killed under that build is recovered by this one, and this one writes the same
// members, in the same order, with the same values.
TEST(InstallRecovery, AJournalOfTheEarlierWriterReadsBackAndIsWrittenAlike)
{
    const std::string earlier = R"({
 "state": "pending",
 "extension_dir": "/home/user/ext \"x\"",
 "version": "2.0.0",
 "inventory": {
  "version": "2.0.0",
  "files": {
   "manifest.json": {"sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "size": 20},
   "scripts/ação \"q\".js": {"sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "size": 1234567}
  }
 },
 "steps": [
  {"kind": "written", "path": "manifest.json", "snapshot": "0", "snapshot_sha256": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
  {"kind": "written", "path": "scripts/ação \"q\".js", "snapshot": null, "snapshot_sha256": null},
  {"kind": "removed", "path": "old.js", "snapshot": "1", "snapshot_sha256": "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"},
  {"kind": "link_removed", "path": "link", "snapshot": "2", "snapshot_sha256": "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"},
  {"kind": "folder_removed", "path": "dir", "snapshot": null, "snapshot_sha256": null}
 ]
})";
    const auto decoded = installer::transaction::decode_journal(earlier);
    ASSERT_TRUE(decoded) << core::failure_text(decoded.error());
    EXPECT_FALSE(decoded->finished);
    EXPECT_EQ(decoded->extension_dir, core::path_from_utf8("/home/user/ext \"x\""));
    EXPECT_EQ(decoded->version, "2.0.0");
    EXPECT_EQ(decoded->inventory.version, "2.0.0");
    EXPECT_EQ(decoded->inventory.target_dir, decoded->extension_dir);
    const config::ManagedFiles files = {
        {"manifest.json", {std::string(64, 'a'), 20}},
        {"scripts/a\u00e7\u00e3o \"q\".js", {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", 1234567}},
    };
    EXPECT_EQ(decoded->inventory.files, files);
    using Kind = installer::JournalEntry::Kind;
    const std::vector<installer::JournalEntry> steps = {
        {Kind::Written, "manifest.json", 0, std::string(64, 'b')},
        {Kind::Written, "scripts/a\u00e7\u00e3o \"q\".js", std::nullopt, std::nullopt},
        {Kind::Removed, "old.js", 1, std::string(64, 'c')},
        {Kind::LinkRemoved, "link", 2, std::string(64, 'd')},
        {Kind::FolderRemoved, "dir", std::nullopt, std::nullopt},
    };
    EXPECT_EQ(decoded->steps, steps);

    TempDir dir;
    ASSERT_TRUE(installer::transaction::write_journal(
        {false, decoded->extension_dir, decoded->version, decoded->inventory.files, decoded->steps}, dir.path(),
        installer::real_file_system()));
    const std::string written = test_support::read_file(installer::transaction::journal_file(dir.path()));
    // An ordered value compares its members in order.
    EXPECT_EQ(nlohmann::ordered_json::parse(written), nlohmann::ordered_json::parse(earlier));
}

TEST(InstallRecovery, AJournalThatCannotBeTrustedIsKeptAndNothingIsTouched)
{
    const std::string step_prefix =
        R"({"state": "pending", "extension_dir": "EXT", "version": "2.0.0", "inventory": {"version": "2.0.0", "files": {}}, "steps": [)";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not JSON", "{\"state\": "},
        {"an unknown state", R"({"state": "half", "extension_dir": "x", "version": "1", "inventory": {"version": null, "files": {}}, "steps": []})"},
        {"a snapshot named to lead out of its folder",
         step_prefix + R"({"kind": "written", "path": "a.js", "snapshot": "../../../elsewhere", "snapshot_sha256": "00"}]})"},
        {"an unknown step", step_prefix + R"({"kind": "moved", "path": "a.js", "snapshot": null, "snapshot_sha256": null}]})"},
        // Snapshots are numbered as std::to_string writes them, and each number is its own file.
        {"a snapshot number with a leading zero",
         step_prefix + R"({"kind": "written", "path": "a.js", "snapshot": "01", "snapshot_sha256": "00"}]})"},
        {"a snapshot number past 32 bits",
         step_prefix + R"({"kind": "written", "path": "a.js", "snapshot": "4294967296", "snapshot_sha256": "00"}]})"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        TempDir dir;
        test_support::write_file(dir / "ext" / "a.js", "mine");
        std::string journal = text;
        if (const auto at = journal.find("EXT"); at != std::string::npos) {
            std::string folder;
            for (const char c : core::display(dir / "ext")) folder += c == '\\' ? std::string("\\\\") : std::string(1, c);
            journal.replace(at, 3, folder);
        }
        test_support::write_file(dir / "data" / "transaction" / "journal.json", journal);
        const auto recovered = installer::recover_transaction(dir / "data" / "backups");
        ASSERT_FALSE(recovered);
        EXPECT_EQ(core::failure_text(recovered.error())
                      .rfind("nao foi possivel ler " + core::display(dir / "data" / "transaction" / "journal.json"), 0),
                  0u);
        EXPECT_EQ(test_support::read_file(dir / "data" / "transaction" / "journal.json"), journal);
        EXPECT_EQ(test_support::read_file(dir / "ext" / "a.js"), "mine");

        // Regression: such a journal blocked every update for good. At the next start that
        // fails alike it goes out of the way, whole, and the failure says where; the start
        // after that finds nothing to end.
        const auto again = installer::recover_transaction(dir / "data" / "backups");
        ASSERT_FALSE(again);
        const std::string said = core::failure_text(again.error());
        const std::string kept = "o que a atualizacao interrompida deixou foi guardado em " +
                                 core::display(dir / "data" / "transaction.left-");
        EXPECT_EQ(said.rfind(kept, 0), 0u) << said;
        EXPECT_NE(said.find("nao foi possivel ler "), std::string::npos) << said;
        EXPECT_FALSE(fs::exists(dir / "data" / "transaction"));
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(dir / "data"))
            if (entry.path().filename().string().starts_with("transaction.left-")) aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(test_support::read_file(aside[0] / "journal.json"), journal);
        EXPECT_EQ(test_support::read_file(dir / "ext" / "a.js"), "mine");
        const auto then = installer::recover_transaction(dir / "data" / "backups");
        ASSERT_TRUE(then) << core::failure_text(then.error());
        EXPECT_EQ(then->kind, installer::RecoveredTransaction::Kind::None);
    }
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
    for (const Way way : {Way::Copied, Way::Moved}) {
        std::vector<std::string> log;
        {
            Scenario s;
            FaultyFileSystem counting;
            // With a refused move, one file is copied in place.
            counting.refused_moves = {s.ext / "js" / "a.js"};
            ASSERT_TRUE(install_by(way, s.package, s.ext, s.backups, s.inventory, counting));
            log = counting.log;
        }
        const int operations = static_cast<int>(log.size());
        for (int fault = 1; fault <= operations + 1; ++fault) {
            // A refused move only changes the way.
            if (fault <= operations && log[static_cast<std::size_t>(fault - 1)] == "move_file") continue;
            Scenario s;
            FaultyFileSystem files;
            files.refused_moves = {s.ext / "js" / "a.js"};
            // The last round fails the final removal and then the rollback's first step.
            files.fail_at = fault <= operations ? std::set<int>{fault} : std::set<int>{operations, operations + 1};
            auto outcome = install_by(way, s.package, s.ext, s.backups, s.inventory, files);
            ASSERT_FALSE(outcome);
            failures.push_back(std::move(outcome.error()));
        }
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
