#include "platform/files.hpp"
#include "platform/single_instance.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace {

using test_support::TempDir;

TEST(PlatformFiles, ReadsWholeFilesAndDescribesFailures)
{
    TempDir dir;
    std::string big(200'000, 'x');
    big[123'456] = '\0';
    test_support::write_file(dir / "big.bin", big);
    EXPECT_EQ(platform::read_file(dir / "big.bin").value(), big);

    const auto missing = platform::read_file(dir / "absent.json");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().outermost().find("(os error "), std::string::npos)
        << missing.error().outermost();
    EXPECT_FALSE(platform::read_file(dir.path()));
}

TEST(PlatformFiles, ReplaceFileContentsLeavesOnlyTheNewFile)
{
    TempDir dir;
    const auto target = dir / "config.json";
    ASSERT_TRUE(platform::replace_file_contents(target, "first"));
    ASSERT_TRUE(platform::replace_file_contents(target, "second, longer"));
    EXPECT_EQ(test_support::read_file(target), "second, longer");
    ASSERT_TRUE(platform::replace_file_contents(target, ""));
    EXPECT_EQ(test_support::read_file(target), "");

    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::filesystem::path>{"config.json"});
}

TEST(PlatformFiles, FailedReplaceKeepsTheOldContentAndCleansUp)
{
    TempDir dir;
    // A folder where the file should be: the final rename cannot replace it.
    std::filesystem::create_directories(dir / "config.json" / "inner");
    const auto result = platform::replace_file_contents(dir / "config.json", "new");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().outermost().find("(os error "), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "config.json" / "inner"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);

    EXPECT_FALSE(platform::replace_file_contents(dir / "no-such-folder" / "config.json", "x"));
}

// Content made piece by piece replaces the file whole, or, when the maker fails part way,
// not at all: the old content stays, the maker's failure is what comes back, and no
// temporary file is left.
TEST(PlatformFiles, ContentWrittenInPiecesReplacesTheFileWholeOrNotAtAll)
{
    TempDir dir;
    const auto target = dir / "journal.json";
    ASSERT_TRUE(platform::replace_file_contents(target, "old"));

    const auto pieces = [](int count, bool fail_after) {
        return [count, fail_after](const platform::ContentSink& sink) -> core::Result<> {
            for (int i = 0; i < count; ++i)
                if (auto written = sink(std::string(70'000, static_cast<char>('a' + i))); !written) return written;
            if (fail_after) return core::fail("the maker gave up");
            return {};
        };
    };
    const auto failed = platform::replace_file_contents_with(target, pieces(3, true));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().outermost(), "the maker gave up");
    EXPECT_EQ(test_support::read_file(target), "old");

    ASSERT_TRUE(platform::replace_file_contents_with(target, pieces(3, false)));
    EXPECT_EQ(test_support::read_file(target),
              std::string(70'000, 'a') + std::string(70'000, 'b') + std::string(70'000, 'c'));

    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::filesystem::path>{"journal.json"});
}

TEST(PlatformFiles, EntriesAreSeenWithoutFollowingLinks)
{
    namespace fs = std::filesystem;
    TempDir dir;
    test_support::write_file(dir / "file", "x");
    fs::create_directories(dir / "folder");
    EXPECT_EQ(platform::entry_type(dir / "file"), platform::EntryType::File);
    EXPECT_EQ(platform::entry_type(dir / "folder"), platform::EntryType::Folder);
    EXPECT_EQ(platform::entry_type(dir / "missing"), platform::EntryType::Missing);

    // Two names of one file share an identity; another file has its own.
    fs::create_hard_link(dir / "file", dir / "second-name");
    test_support::write_file(dir / "other", "x");
    EXPECT_EQ(platform::file_identity(dir / "file").value(), platform::file_identity(dir / "second-name").value());
    EXPECT_NE(platform::file_identity(dir / "file").value(), platform::file_identity(dir / "other").value());
    EXPECT_FALSE(platform::file_identity(dir / "missing"));

    std::error_code refused;
    fs::create_symlink(dir / "file", dir / "link", refused);
    if (refused) GTEST_SKIP() << "this system makes no links here: " << refused.message();
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_EQ(platform::entry_type(dir / "link"), platform::EntryType::Link);
    EXPECT_EQ(platform::entry_type(dir / "dangling"), platform::EntryType::Link);
    EXPECT_NE(platform::file_identity(dir / "link").value(), platform::file_identity(dir / "file").value());
    EXPECT_FALSE(platform::read_link(dir / "file"));

    // A link copied through read_link and create_link is the same link; removing it
    // leaves what it leads to.
    for (const char* name : {"link", "dangling"}) {
        SCOPED_TRACE(name);
        const auto link = platform::read_link(dir / name);
        ASSERT_TRUE(link) << core::failure_text(link.error());
        ASSERT_TRUE(platform::create_link(dir / (std::string(name) + "-copy"), *link));
        EXPECT_EQ(fs::read_symlink(dir / (std::string(name) + "-copy")), fs::read_symlink(dir / name));
        ASSERT_TRUE(platform::remove_link(dir / name));
        EXPECT_EQ(platform::entry_type(dir / name), platform::EntryType::Missing);
    }
    EXPECT_EQ(test_support::read_file(dir / "file"), "x");
    EXPECT_FALSE(platform::create_link(dir / "file", platform::read_link(dir / "link-copy").value()));
}

TEST(PlatformFiles, FoldersAndFlushes)
{
    namespace fs = std::filesystem;
    TempDir dir;
    test_support::write_file(dir / "full" / "x", "x");
    fs::create_directories(dir / "empty");
    EXPECT_TRUE(platform::remove_empty_folder(dir / "empty"));
    EXPECT_FALSE(fs::exists(dir / "empty"));
    EXPECT_FALSE(platform::remove_empty_folder(dir / "full"));
    EXPECT_TRUE(fs::exists(dir / "full" / "x"));

    const std::vector<fs::path> files{dir / "full" / "x", dir / "full"};
    EXPECT_TRUE(platform::flush_to_disk(files));
    const std::vector<fs::path> missing{dir / "gone"};
    EXPECT_FALSE(platform::flush_to_disk(missing));
    EXPECT_TRUE(platform::owned_by_current_user(dir / "full"));
}

TEST(PlatformFiles, HardLinksAndMovesInOneStep)
{
    namespace fs = std::filesystem;
    TempDir dir;
    test_support::write_file(dir / "a", "old");
    ASSERT_TRUE(platform::create_hard_link(dir / "a", dir / "a-too"));
    EXPECT_EQ(platform::link_count(dir / "a-too").value(), 2u);
    EXPECT_EQ(platform::file_identity(dir / "a").value(), platform::file_identity(dir / "a-too").value());
    EXPECT_FALSE(platform::create_hard_link(dir / "a", dir / "a-too"));
    EXPECT_FALSE(platform::link_count(dir / "missing"));

    // The moved file takes the name; the file that stood there lives on under its other name.
    test_support::write_file(dir / "staged", "new");
    ASSERT_TRUE(platform::move_file_replacing(dir / "staged", dir / "a"));
    EXPECT_EQ(test_support::read_file(dir / "a"), "new");
    EXPECT_EQ(test_support::read_file(dir / "a-too"), "old");
    EXPECT_EQ(platform::link_count(dir / "a-too").value(), 1u);
    EXPECT_FALSE(fs::exists(dir / "staged"));
    // Onto nothing, and from nothing.
    test_support::write_file(dir / "staged", "n");
    EXPECT_TRUE(platform::move_file_replacing(dir / "staged", dir / "fresh"));
    EXPECT_EQ(test_support::read_file(dir / "fresh"), "n");
    EXPECT_FALSE(platform::move_file_replacing(dir / "staged", dir / "a"));
    EXPECT_EQ(test_support::read_file(dir / "a"), "new");
}

#ifndef _WIN32
TEST(PlatformFiles, AMoveKeepsTheReplacedFilesModeAndMovesOnlyFilesOnOneFileSystem)
{
    namespace fs = std::filesystem;
    TempDir dir;
    test_support::write_file(dir / "target", "old");
    fs::permissions(dir / "target", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read);
    test_support::write_file(dir / "staged", "new");
    ASSERT_TRUE(platform::move_file_replacing(dir / "staged", dir / "target"));
    EXPECT_EQ(fs::status(dir / "target").permissions(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read);

    // Only a regular file moves, never a link.
    fs::create_symlink("target", dir / "link");
    EXPECT_FALSE(platform::move_file_replacing(dir / "link", dir / "elsewhere"));
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "elsewhere")));

    // Across file systems nothing moves and nothing links: the system says so.
    if (!fs::is_directory("/dev/shm") ||
        platform::file_identity("/dev/shm")->volume == platform::file_identity(dir.path())->volume)
        GTEST_SKIP() << "/dev/shm shares the temporary folder's file system";
    const fs::path other = fs::path("/dev/shm") / dir.path().filename();
    test_support::write_file(other, "over there");
    const auto moved = platform::move_file_replacing(other, dir / "target");
    const auto linked = platform::create_hard_link(other, dir / "linked");
    std::error_code ignored;
    const std::string left = test_support::read_file(other);
    fs::remove(other, ignored);
    ASSERT_FALSE(moved);
    EXPECT_NE(core::failure_text(moved.error()).find("(os error 18)"), std::string::npos) << core::failure_text(moved.error());
    EXPECT_FALSE(linked);
    EXPECT_EQ(left, "over there");
    EXPECT_EQ(test_support::read_file(dir / "target"), "new");
}

TEST(PlatformFiles, APrivateFolderIsTheUsersAlone)
{
    namespace fs = std::filesystem;
    TempDir dir;
    // Made with the folders above it; an older one of the default mode is narrowed.
    ASSERT_TRUE(platform::create_private_folder(dir / "a" / "b"));
    EXPECT_EQ(fs::status(dir / "a" / "b").permissions(), fs::perms::owner_all);
    fs::create_directory(dir / "old");
    fs::permissions(dir / "old", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    ASSERT_TRUE(platform::create_private_folder(dir / "old"));
    EXPECT_EQ(fs::status(dir / "old").permissions(), fs::perms::owner_all);
    // A file where the folder should be is no folder.
    test_support::write_file(dir / "file", "x");
    EXPECT_FALSE(platform::create_private_folder(dir / "file"));
}

// Regression: a snapshot or backup copied onto a full disk was reported as "Input/output
// error (os error 5)". A file system of 64 KiB of its own stands for the full disk.
TEST(PlatformFiles, ACopySaysWhenTheDiskIsFull)
{
    namespace fs = std::filesystem;
    TempDir dir;
    const fs::path small = dir / "small";
    fs::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};

    // What fits is copied whole, with its mode, also over an older file.
    test_support::write_file(dir / "fits", "twelve bytes");
    fs::permissions(dir / "fits", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read);
    test_support::write_file(small / "copy", "an older and longer content");
    ASSERT_TRUE(platform::copy_file(dir / "fits", small / "copy"));
    EXPECT_EQ(test_support::read_file(small / "copy"), "twelve bytes");
    EXPECT_EQ(fs::status(small / "copy").permissions(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read);

    test_support::write_file(dir / "big", std::string(300'000, 'x'));
    const auto copied = platform::copy_file(dir / "big", small / "big");
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().outermost(), "no space left");
    EXPECT_NE(core::failure_text(copied.error()).find("(os error 28)"), std::string::npos)
        << core::failure_text(copied.error());
}

// Regression: a copy over a writable file of another owner's emptied it, and then failed
// to set its mode. A child that is not root copies over a file of root's that anyone may
// write: with the mode it has already, the copy goes through; with another, it fails and
// the file keeps its content.
TEST(PlatformFiles, ACopyOverAnotherOwnersFileFailsBeforeEmptyingIt)
{
    namespace fs = std::filesystem;
    if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user here";
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path theirs = dir / "theirs";
    test_support::write_file(theirs, "root's content");
    fs::permissions(theirs, fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
    for (const bool same_mode : {false, true}) {
        SCOPED_TRACE(same_mode ? "same mode" : "another mode");
        const fs::path from = dir / "from";
        test_support::write_file(from, "new content");
        fs::permissions(from, same_mode ? fs::status(theirs).permissions()
                                        : fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        const pid_t child = ::fork();
        if (child == 0) {
            // nobody
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(2);
            std::_Exit(platform::copy_file(from, theirs) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), same_mode ? 0 : 1);
        EXPECT_EQ(test_support::read_file(theirs), same_mode ? "new content" : "root's content");
        test_support::write_file(theirs, "root's content");
    }
}
#endif

// Regression: "config.json.tmp-<pid>" and the like stayed for good after a kill.
TEST(PlatformFiles, StaleReplacementsOfOtherProcessesGo)
{
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string own = "config.json.tmp-" + std::to_string(platform::process_id());
    for (const std::string name : {"config.json", "config.json.tmp-1", "config.json.tmp-4242", own.c_str(),
                                   "config.json.tmp-12a", "config.json.tmp-", "other.json.tmp-5"})
        test_support::write_file(dir / name, "x");
    fs::create_directory(dir / "config.json.tmp-77");
    EXPECT_EQ(platform::remove_stale_replacements(dir / "config.json"), 2u);
    EXPECT_FALSE(fs::exists(dir / "config.json.tmp-1"));
    EXPECT_FALSE(fs::exists(dir / "config.json.tmp-4242"));
    for (const std::string name : {"config.json", own.c_str(), "config.json.tmp-12a", "config.json.tmp-",
                                   "other.json.tmp-5", "config.json.tmp-77"})
        EXPECT_TRUE(fs::exists(dir / name)) << name;
}

TEST(SingleInstance, ASecondClaimIsRefusedUntilTheFirstEnds)
{
    TempDir dir;
    const platform::InstanceRequest request{.name = "veu-test-" + dir.path().filename().string(),
                                            .window_title = "no such window " + dir.path().filename().string(),
                                            .folder = dir.path()};
    {
        const auto first = platform::claim_single_instance(request);
        ASSERT_TRUE(first);
        EXPECT_FALSE(platform::claim_single_instance(request));
    }
    // Released with its owner: a later start runs.
    EXPECT_TRUE(platform::claim_single_instance(request));
}

#ifndef _WIN32
// Regression: a lock that could not be opened or taken let every copy run as if it were the
// only one. The claim now says so, with the system's reason and the place. (Windows keeps
// the claim in a named mutex of the session, not in a folder.)
TEST(SingleInstance, AClaimThatCannotBeCheckedSaysWhy)
{
    TempDir dir;
    const std::string name = "veu-test-" + dir.path().filename().string();
    const platform::InstanceRequest missing{.name = name, .window_title = "no such window " + name,
                                            .folder = dir / "no such folder"};
    const auto unchecked = platform::claim_single_instance(missing);
    ASSERT_TRUE(unchecked);
    EXPECT_FALSE(unchecked->failure().empty());
    EXPECT_NE(unchecked->failure().find("no such folder"), std::string::npos) << unchecked->failure();

    const platform::InstanceRequest usable{.name = name, .window_title = "no such window " + name, .folder = dir.path()};
    const auto held = platform::claim_single_instance(usable);
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->failure().empty());
}
#endif

} // namespace
