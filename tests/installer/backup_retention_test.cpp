#include "installer/backup_retention.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using installer::backup_runs_to_remove;
using test_support::TempDir;

constexpr std::chrono::system_clock::time_point k_now{std::chrono::days(20'000)};

// The name the install transaction gives a run made `age` before k_now by process `pid`.
std::string run_made(std::chrono::milliseconds age, int pid = 4242)
{
    const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(k_now.time_since_epoch() - age);
    return "backup-" + std::to_string(stamp.count()) + "-" + std::to_string(pid);
}

std::vector<std::string> runs_aged(std::initializer_list<int> days)
{
    std::vector<std::string> names;
    for (int d : days) names.push_back(run_made(std::chrono::days(d)));
    return names;
}

std::set<std::string> as_set(const std::vector<std::string>& names) { return {names.begin(), names.end()}; }

TEST(BackupRetention, RecognisesOnlyOurOwnRunNames)
{
    struct Case {
        std::string name;
        bool ours;
    };
    const Case cases[] = {
        {"backup-1734000000000-4242", true},
        {"backup-0-0", true},
        {"backup-1734000000000", false},
        {"backup-1-2-3", false},
        {"backup--1-2", false},
        {"backup-+1-2", false},
        {"backup-1-", false},
        {"backup-1-2 ", false},
        {"backup-1-2.old", false},
        {"Backup-1-2", false},
        {"backup-99999999999999999999999-1", false}, // beyond 64 bits
        {"journal", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(installer::parse_backup_run_name(c.name).has_value(), c.ours);
    }
    const auto stamp = installer::parse_backup_run_name("backup-1734000000000-4242");
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->milliseconds, 1734000000000u);
    EXPECT_EQ(stamp->process_id, 4242u);
}

TEST(BackupRetention, KeepsTheNewestTenAndEveryRunYoungerThanThirtyDays)
{
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::vector<std::string> removed;
    };
    const auto old12 = runs_aged({40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51});
    const auto young12 = runs_aged({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 29});
    const auto mixed = runs_aged({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 31, 400});
    std::vector<std::string> foreign_and_old = runs_aged({100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110});
    for (const char* name : {"backup-1-1.old", "journal", "backup-1", "Backup-1-1"}) foreign_and_old.push_back(name);
    std::vector<std::string> boundary = runs_aged({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    boundary.push_back(run_made(std::chrono::days(30)));      // exactly 30 days: old enough
    boundary.push_back(run_made(std::chrono::days(30) - 1ms)); // a moment younger
    std::vector<std::string> future = runs_aged({50, 51, 52, 53, 54, 55, 56, 57, 58, 59});
    future.push_back(run_made(-std::chrono::days(3))); // the clock was set back since
    future.push_back(run_made(std::chrono::days(60)));
    // Two runs in one millisecond: the larger process id counts as newer, then the name.
    std::vector<std::string> same_ms = runs_aged({40, 41, 42, 43, 44, 45, 46, 47, 48});
    same_ms.push_back(run_made(std::chrono::days(80), 7));
    same_ms.push_back(run_made(std::chrono::days(80), 8));

    const Case cases[] = {
        {"nothing", {}, {}},
        {"ten old runs", runs_aged({40, 41, 42, 43, 44, 45, 46, 47, 48, 49}), {}},
        {"twelve old runs", old12, {old12[10], old12[11]}},
        {"twelve young runs", young12, {}},
        {"young runs beyond ten stay, old ones go", mixed, {mixed[12], mixed[13]}},
        {"only one very old run", runs_aged({4000}), {}},
        {"foreign names neither count nor go", foreign_and_old, {foreign_and_old[10]}},
        {"thirty days is old", boundary, {boundary[10]}},
        {"a stamp from the future is the newest", future, {future[9], future[11]}},
        {"same millisecond", same_ms, {same_ms[9]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Listing order must not matter.
        std::vector<std::string> shuffled = c.names;
        std::reverse(shuffled.begin(), shuffled.end());
        EXPECT_EQ(as_set(backup_runs_to_remove(c.names, k_now)), as_set(c.removed));
        EXPECT_EQ(as_set(backup_runs_to_remove(shuffled, k_now)), as_set(c.removed));
    }
}

TEST(BackupRetention, PruneRemovesOnlyOldRunFoldersInsideTheBackupsFolder)
{
    TempDir dir;
    const fs::path backups = dir / "data" / "backups";
    std::vector<std::string> runs;
    for (int age = 40; age < 52; ++age) {
        runs.push_back(run_made(std::chrono::days(age)));
        test_support::write_file(backups / runs.back() / "js" / "content.js", "edited by the user");
    }
    // A read-only backup, as a copy of a read-only file would be.
    const fs::path read_only = backups / runs.back() / "locked.txt";
    test_support::write_file(read_only, "x");
    fs::permissions(read_only, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);

    // Things beside the runs that look old but are not ours.
    const fs::path journal = dir / "data" / "journal";
    test_support::write_file(journal / "pending.json", "{}");
    test_support::write_file(backups / "notes.txt", "mine");
    test_support::write_file(backups / run_made(std::chrono::days(900)), "a file, not a run");
    const fs::path elsewhere = dir / "elsewhere";
    test_support::write_file(elsewhere / "precious.txt", "keep me");
    std::error_code link_error;
    const fs::path link = backups / run_made(std::chrono::days(1000));
    fs::create_directory_symlink(elsewhere, link, link_error);

    const auto removed = installer::prune_backups(backups, k_now);

    EXPECT_EQ(std::set<fs::path>(removed.begin(), removed.end()),
              (std::set<fs::path>{backups / runs[10], backups / runs[11]}));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i]);
        EXPECT_EQ(fs::exists(backups / runs[i]), i < 10);
    }
    EXPECT_TRUE(fs::exists(journal / "pending.json"));
    EXPECT_TRUE(fs::exists(backups / "notes.txt"));
    EXPECT_TRUE(fs::is_regular_file(backups / run_made(std::chrono::days(900))));
    EXPECT_EQ(test_support::read_file(elsewhere / "precious.txt"), "keep me");
    if (!link_error) {
        EXPECT_TRUE(fs::is_symlink(link));
    }

    // A second pass finds nothing more to do.
    EXPECT_TRUE(installer::prune_backups(backups, k_now).empty());
}

TEST(BackupRetention, PruneOfAMissingFolderDoesNothing)
{
    TempDir dir;
    EXPECT_TRUE(installer::prune_backups(dir / "never-made", k_now).empty());
    EXPECT_FALSE(fs::exists(dir / "never-made"));
}

} // namespace
