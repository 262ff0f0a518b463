/*
 * Builds small installed folders and staged packages in temporary directories and checks what the
 * installer decides about them, then separately checks that a pending journal is rolled back. The
 * planning tests lay out a fixture, change the folder as a user would, photograph the tree, ask
 * for a plan through a file system that refuses changes, and compare both the plan and the tree
 * with what was expected. The fixture takes its inventory before those user changes, so edits and
 * additions show up as differences from it. The recovery test writes its journal and snapshots by
 * hand and uses the real file system.
 */
#include "installer/install_transaction.hpp"

#include "core/path_text.hpp"
#include "installer/update_job.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

namespace fs = std::filesystem;
using installer::JournalEntry;
using test_support::TempDir;

using Files = std::map<std::string, std::string>; // relative path -> content

void write_files(const fs::path& root, const Files& files)
{
    for (const auto& [relative, content] : files) test_support::write_file(root / core::path_from_utf8(relative), content);
}

// Hashes the bytes on disk but takes the size from `files`, so it has to run right after
// `write_files`, before a test edits anything. Called later, it would record the user's edits as
// if they had been installed.
config::ManagedFiles digests_of(const fs::path& root, const Files& files)
{
    config::ManagedFiles found;
    for (const auto& [relative, content] : files)
        found[relative] = {installer::sha256_file(root / core::path_from_utf8(relative)).value(), content.size()};
    return found;
}

// Every entry below `root`: a plan must leave it as it is.
Files read_tree(const fs::path& root)
{
    Files tree;
    // The iterator does not descend into linked folders by default, and `symlink_status` looks at
    // the link itself. A link therefore stays one entry with its target as text, even when it
    // dangles.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::u8string key8 = it->path().lexically_relative(root).generic_u8string();
        const std::string key(key8.begin(), key8.end());
        const auto status = fs::symlink_status(it->path());
        // Folders get an entry too, so one that was created or removed shows up in a comparison
        // even if it is empty.
        tree[key] = fs::is_symlink(status)     ? "link -> " + fs::read_symlink(it->path()).string()
                    : fs::is_directory(status) ? std::string("folder")
                                               : test_support::read_file(it->path());
    }
    return tree;
}

// Only questions: any change fails the test.
class QuestionsOnly final : public installer::FileSystem {
public:
    core::Result<> create_directories(const fs::path& path) override { return refuse("create_directories", path); }
    core::Result<> copy_file(const fs::path&, const fs::path& to) override { return refuse("copy_file", to); }
    // Cannot go through `refuse`, whose result carries no string.
    core::Result<std::string> copy_file_hashed(const fs::path&, const fs::path& to) override
    {
        ADD_FAILURE() << "copy_file_hashed " << to;
        return core::fail("changed");
    }
    core::Result<> move_file(const fs::path&, const fs::path& to) override { return refuse("move_file", to); }
    core::Result<> remove_file(const fs::path& path) override { return refuse("remove_file", path); }
    core::Result<> create_link(const fs::path& path, std::string_view) override { return refuse("create_link", path); }
    core::Result<> remove_link(const fs::path& path) override { return refuse("remove_link", path); }
    core::Result<> remove_empty_folder(const fs::path& path) override { return refuse("remove_empty_folder", path); }
    core::Result<> write_durably(const fs::path& path, std::string_view) override { return refuse("write_durably", path); }
    core::Result<> write_durably_with(const fs::path& path,
                                      const std::function<core::Result<>(const platform::ContentSink&)>&) override
    {
        return refuse("write_durably_with", path);
    }
    core::Result<> flush(std::span<const fs::path>) override { return refuse("flush", {}); }
    core::Result<> remove_all(const fs::path& path) override { return refuse("remove_all", path); }

private:
    static core::Result<> refuse(const char* operation, const fs::path& path)
    {
        // `ADD_FAILURE` marks the test as failed but does not stop it. The error returned next is
        // what tells the caller that the change did not happen.
        ADD_FAILURE() << operation << " " << path;
        return core::fail("changed");
    }
};

std::string describe(const JournalEntry& step)
{
    // `at` throws for a kind missing here, so a new kind of step breaks the test instead of being
    // described wrongly.
    static const std::map<JournalEntry::Kind, std::string> kinds = {{JournalEntry::Kind::Written, "write"},
                                                                    {JournalEntry::Kind::Removed, "remove"},
                                                                    {JournalEntry::Kind::LinkRemoved, "remove link"},
                                                                    {JournalEntry::Kind::FolderRemoved, "remove folder"}};
    std::string text = kinds.at(step.kind) + " " + std::string(step.relative_path);
    // The number appears only on steps that keep a snapshot: replacing a.js reads "write a.js #0",
    // while a file with nothing before it reads just "write new.js".
    if (step.snapshot) text += " #" + std::to_string(*step.snapshot);
    return text;
}

struct Folder {
    // Must stay the first member: `ext` and `staged` are initialized from it, and members are
    // initialized in the order they are declared.
    TempDir dir;
    fs::path ext = dir / "ext";
    fs::path staged = dir / "package";
    config::ManagedFiles old_files;
    installer::ExtractedPackage package;

    Folder(const Files& installed, const Files& package_files)
    {
        write_files(ext, installed);
        old_files = digests_of(ext, installed);
        write_files(staged, package_files);
        package.root = staged;
        package.manifest.version = "2.0.0";
        package.files = digests_of(staged, package_files);
    }
};

TEST(InstallPlan, DecidesEveryPathFromWhatStandsAndTouchesNothing)
{
    Folder f({{"same.js", "s1"},
              {"a.js", "a1"},
              {"edited.js", "e1"},
              {"old.js", "o1"},
              {"gone.js", "g1"},
              {"lib", "l1"},
              {"dir/x.js", "x1"}},
             {{"same.js", "s1"},
              {"a.js", "a2"},
              {"edited.js", "e2"},
              {"new.js", "n2"},
              {"lib/index.js", "i2"},
              {"dir", "d2"},
              {"link.js", "k2"},
              {"copied.js", "c2"}});
    // Comes after the fixture recorded "e1" for this file, so the inventory and the folder now
    // disagree, which is what marks it as edited by the user.
    test_support::write_file(f.ext / "edited.js", "the user's");
    test_support::write_file(f.ext / "notes.txt", "the user's own");
    // Put there by hand, already the package's bytes.
    test_support::write_file(f.ext / "copied.js", "c2");
    // Where the system makes no links (wine), link.js is only a new file.
    std::error_code no_links;
    // The overload with an error code does not throw. Without the link one snapshot fewer is
    // taken, which is why old.js is expected as #4 instead of #5 and the count as 5 instead of 6.
    fs::create_symlink("a.js", f.ext / "link.js", no_links);
    fs::remove(f.ext / "gone.js");
    // The inventory lists gone.js as a file and the package no longer has it. With a folder in its
    // place, the plan must give a warning and no removal step.
    fs::create_directories(f.ext / "gone.js");
    const Files before = read_tree(f.ext);

    QuestionsOnly files;
    const auto plan = installer::transaction::plan_install(f.package, f.ext, f.old_files, files);
    ASSERT_TRUE(plan) << core::failure_text(plan.error());

    std::vector<std::string> steps;
    for (const JournalEntry& step : plan->steps) steps.push_back(describe(step));
    // What must go first, the package's files in name order, then the obsolete files;
    // snapshots numbered as they were met.
    std::vector<std::string> expected = {"remove dir/x.js #1", "remove folder dir", "remove lib #3", "write a.js #0",
                                         "write dir",          "write edited.js #2", "write lib/index.js"};
    if (!no_links) expected.emplace_back("remove link link.js #4");
    for (const char* step : {"write link.js", "write new.js"}) expected.emplace_back(step);
    expected.emplace_back(no_links ? "remove old.js #4" : "remove old.js #5");
    EXPECT_EQ(steps, expected);
    // Numbers start at 0, so the count is one more than the highest. In package order a.js takes
    // 0, dir/x.js 1 (in the way of dir), edited.js 2, lib 3 (in the way of lib/index.js) and
    // link.js 4; the obsolete old.js comes last with 5.
    EXPECT_EQ(plan->snapshot_count, no_links ? 5u : 6u);
    // The digests of what the snapshots keep, and what the inventory said of each, for the
    // backups.
    for (const JournalEntry& step : plan->steps) {
        if (!step.snapshot) continue;
        SCOPED_TRACE(describe(step));
        // `recorded` is indexed by snapshot number, not by the step's position: "remove dir/x.js
        // #1" is the first step but owns entry 1.
        const config::ManagedFile* recorded = plan->recorded.at(*step.snapshot);
        if (step.kind == JournalEntry::Kind::LinkRemoved) {
            EXPECT_FALSE(step.snapshot_sha256);
            EXPECT_EQ(recorded, nullptr);
            continue;
        }
        ASSERT_TRUE(step.snapshot_sha256);
        // The digest describes what stands in the folder now. For edited.js that is the hash of
        // "the user's", while the inventory entry checked below still holds the hash of "e1".
        EXPECT_EQ(*step.snapshot_sha256, installer::sha256_file(f.ext / core::path_from_utf8(std::string(step.relative_path))).value());
        ASSERT_NE(recorded, nullptr);
        // Compares addresses: the plan points into the caller's inventory instead of copying
        // entries, so that inventory must outlive the plan and stay unmodified while it is used.
        EXPECT_EQ(recorded, &f.old_files.find(step.relative_path)->second);
    }
    // These two need no step, whether the inventory knows the file (same.js) or not (copied.js).
    // notes.txt is in neither the inventory nor the package, so it appears nowhere in the plan.
    EXPECT_EQ(plan->already_in_place, (std::vector<std::string_view>{"copied.js", "same.js"}));
    EXPECT_EQ(plan->warnings, std::vector<std::string>{"nao removido porque nao e arquivo: gone.js"});
    EXPECT_EQ(read_tree(f.ext), before);
}

TEST(InstallPlan, ConflictsFailBeforeAnything)
{
    struct Case {
        std::string name;
        Files user_files;
        Files package_files;
        std::string failure;
    };
    // The counterparts of dir and lib in the test above. There the obstacles were in the inventory
    // and could be removed; here they are the user's, so the plan has to fail.
    const Case cases[] = {
        {"a folder with the user's files where a file goes", {{"dir/mine.txt", "m"}}, {{"dir", "d2"}},
         "conflito: dir ja existe e nao e arquivo"},
        {"the user's file where a folder goes", {{"lib", "mine"}}, {{"lib/index.js", "i2"}},
         "conflito: lib ja existe e nao e pasta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f({{"a.js", "a1"}}, c.package_files);
        // Written after the fixture took its inventory, which therefore lists only a.js.
        write_files(f.ext, c.user_files);
        const Files before = read_tree(f.ext);
        QuestionsOnly files;
        const auto plan = installer::transaction::plan_install(f.package, f.ext, f.old_files, files);
        ASSERT_FALSE(plan);
        EXPECT_EQ(core::failure_text(plan.error()), c.failure);
        EXPECT_EQ(read_tree(f.ext), before);
    }
}

#ifndef _WIN32

// Journals and snapshots left by an earlier build, whose snapshots of files that a move
// replaced or that were removed were hard links, are recovered all the same.
TEST(InstallRecovery, AJournalOfAnEarlierBuildWithLinkedSnapshotsIsUndone)
{
    TempDir dir;
    const fs::path ext = dir / "ext";
    const fs::path transaction = dir / "data" / "transaction";
    write_files(ext, {{"kept.js", "k1"}, {"moved.js", "m1"}, {"old.js", "o1"}});
    const Files before = read_tree(ext);
    fs::create_directories(transaction / "snapshots");
    // kept.js never got its turn: its snapshot is still a second name of it. moved.js was
    // replaced by a move, and old.js removed: their snapshots are the only names left.
    fs::create_hard_link(ext / "kept.js", transaction / "snapshots" / "0");
    fs::create_hard_link(ext / "moved.js", transaction / "snapshots" / "1");
    fs::create_hard_link(ext / "old.js", transaction / "snapshots" / "2");
    // The digests are taken while the old contents still stand under these names; the steps of the
    // journal need the hashes of what the snapshots hold.
    const std::string k1 = installer::sha256_file(ext / "kept.js").value();
    const std::string m1 = installer::sha256_file(ext / "moved.js").value();
    const std::string o1 = installer::sha256_file(ext / "old.js").value();
    // The name is removed before the new content is written. Writing in place would go through the
    // shared file and change snapshot 1 as well, whereas a move leaves the snapshot with the old
    // bytes.
    fs::remove(ext / "moved.js");
    test_support::write_file(ext / "moved.js", "m2");
    fs::remove(ext / "old.js");
    // Has no counterpart in the old folder and no snapshot, so undoing its step means deleting it.
    test_support::write_file(ext / "new.js", "n2");

    std::string folder;
    // Doubles backslashes, since the path goes into a JSON string: a\b has to be written there as
    // a\\b.
    for (const char c : core::display(ext)) folder += c == '\\' ? std::string("\\\\") : std::string(1, c);
    // The state "pending" calls for undoing, not finishing. The inventory is that of the new
    // version and its "00" digests match no file, so the rollback expected here cannot depend on
    // them; the steps carry the real hashes of the snapshots.
    const std::string journal = R"({
 "state": "pending",
 "extension_dir": ")" + folder + R"(",
 "version": "2.0.0",
 "inventory": {
  "version": "2.0.0",
  "files": {
   "kept.js": {"sha256": "00", "size": 2},
   "moved.js": {"sha256": "00", "size": 2},
   "new.js": {"sha256": "00", "size": 2}
  }
 },
 "steps": [
  {"kind": "written", "path": "kept.js", "snapshot": "0", "snapshot_sha256": ")" + k1 + R"("},
  {"kind": "written", "path": "moved.js", "snapshot": "1", "snapshot_sha256": ")" + m1 + R"("},
  {"kind": "written", "path": "new.js", "snapshot": null, "snapshot_sha256": null},
  {"kind": "removed", "path": "old.js", "snapshot": "2", "snapshot_sha256": ")" + o1 + R"("}
 ]
})";
    test_support::write_file(transaction / "journal.json", journal);

    // Takes the backups folder, although it does not exist here: the transaction folder is found
    // beside it, under the same parent.
    const auto recovered = installer::recover_transaction(dir / "data" / "backups");
    ASSERT_TRUE(recovered) << core::failure_text(recovered.error());
    EXPECT_EQ(recovered->kind, installer::RecoveredTransaction::Kind::RolledBack);
    // Equal only if kept.js still holds "k1", moved.js is back to "m1", old.js exists again and
    // new.js is gone.
    EXPECT_EQ(read_tree(ext), before);
    EXPECT_FALSE(fs::exists(transaction));
}

#endif

} // namespace
