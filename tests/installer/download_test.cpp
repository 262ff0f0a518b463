/*
 * Runs download_package against a loopback HTTPS server whose query string shapes the response:
 * its status, its body size and the length it announces. job_for builds a job around such an
 * address and keeps the receiving end of its channel, so a test can download first and then read
 * the progress that was sent. The tests cover progress reporting, the size limits, the error texts
 * of each kind of failure and the choice of the file name on disk.
 */
#include "installer/update_job.hpp"

#include "core/path_text.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

using installer::JobMessage;
using test_support::https_url;
using test_support::TempDir;

// Keeps the receiver beside the job that holds the sender, so the progress messages can still be
// read once the download has returned.
struct DownloadRun {
    installer::UpdateJob job;
    installer::JobReceiver receiver;
};

// Fills in only what a download needs: the asset's name, address and size, the sender and an HTTP
// client for the loopback server. `query` goes into the address unchanged, and leaving
// `asset_size` out stands for a release that does not state one.
DownloadRun job_for(const std::string& query, std::optional<std::uint64_t> asset_size = std::nullopt)
{
    auto [sender, receiver] = core::make_channel<JobMessage>();
    github::ReleaseInfo release;
    release.asset_name = "extension.zip";
    release.download_url = https_url("/respond?" + query);
    release.asset_size = asset_size;
    return {installer::UpdateJob{release, {}, {}, {}, std::move(sender), test_support::loopback_http(), {}, {}},
            std::move(receiver)};
}

// Keeps the order of the reports and skips messages of other kinds. It drains the channel, so a
// test calls it once, after the download, and works on the returned list.
std::vector<installer::UpdateStage> stages(installer::JobReceiver& receiver)
{
    std::vector<installer::UpdateStage> got;
    for (JobMessage& message : receiver.drain())
        if (auto* progress = std::get_if<installer::Progress>(&message)) got.push_back(progress->stage);
    return got;
}

TEST(DownloadPackage, ReportsPercentagesWhenTheLengthIsKnown)
{
    // The total may come from either side: the first case has only the length the server
    // announces, the second only the size in the release.
    for (const auto& [query, asset_size] : {std::pair<std::string, std::optional<std::uint64_t>>{"size=3000000", std::nullopt},
                                           {"size=3000000&length=none", 3000000}}) {
        SCOPED_TRACE(query);
        TempDir dir;
        DownloadRun run = job_for(query, asset_size);
        const auto file = installer::download_package(run.job, dir.path());
        ASSERT_TRUE(file) << core::failure_text(file.error());
        EXPECT_EQ(*file, dir / "extension.zip");
        EXPECT_EQ(std::filesystem::file_size(*file), 3000000u);

        const auto got = stages(run.receiver);
        ASSERT_EQ(got.size(), 3u);
        // A report is due after each mebibyte, but it can only be made once a chunk is complete,
        // so it may come up to one chunk late. Of 3000000 bytes a step is about 34.95% and a 64
        // KiB chunk about 2.18%, which puts the first report between 34.95% and 37.14%. After two
        // steps less than a mebibyte is left, so the third report is the final 100%.
        const double step = 1048576.0 / 3000000.0 * 100.0;
        const double chunk = 65536.0 / 3000000.0 * 100.0;
        const double first = std::get<installer::DownloadPercent>(got[0]).percent;
        const double second = std::get<installer::DownloadPercent>(got[1]).percent;
        EXPECT_GE(first, step);
        EXPECT_LT(first, step + chunk);
        EXPECT_GE(second, 2 * step);
        EXPECT_LT(second, first + step + chunk);
        EXPECT_EQ(std::get<installer::DownloadPercent>(got[2]).percent, 100.0);
    }
}

TEST(DownloadPackage, ReportsKibibytesWhenTheLengthIsUnknown)
{
    TempDir dir;
    DownloadRun run = job_for("size=3000000&length=none");
    ASSERT_TRUE(installer::download_package(run.job, dir.path()));
    const auto got = stages(run.receiver);
    // Only the two full mebibyte steps: the tail shorter than a step is not reported.
    ASSERT_EQ(got.size(), 2u);
    // std::get throws if the stage is a percentage, so this also proves that no total was assumed.
    // The bounds are those of the percentage test, counted in KiB: 1024 for a step and 64 for a
    // chunk.
    const auto first = std::get<installer::DownloadKilobytes>(got[0]).kibibytes;
    const auto second = std::get<installer::DownloadKilobytes>(got[1]).kibibytes;
    EXPECT_GE(first, 1024u);
    EXPECT_LT(first, 1024u + 64u);
    EXPECT_GE(second, 2048u);
    EXPECT_LT(second, first + 1024u + 64u);
}

// The release's size bounds the body: a longer one is cut off there, and an announced length
// that differs from it is refused before anything is written. Without a size, a gibibyte.
TEST(DownloadPackage, TheBodyIsHeldToTheReleasesSize)
{
    struct Case {
        std::string query;
        std::optional<std::uint64_t> asset_size;
        std::string failure; // before the address
    };
    // The start of the text tells when the download stopped. "falha lendo download" means the body
    // was being read and ran past the limit, as with 1001 bytes against 1000. "falha ao baixar"
    // means the announced length was enough to refuse it, whether it is above or below the
    // release's size.
    const Case cases[] = {
        {"size=1001&length=none", 1000, "falha lendo download: a resposta passa de 1000 bytes ("},
        {"size=1000000000000&length=close", 1000, "falha lendo download: a resposta passa de 1000 bytes ("},
        // A size of zero allows only an empty body.
        {"size=300000&length=none", 0, "falha lendo download: a resposta passa de 0 bytes ("},
        {"size=5000", 1000, "falha ao baixar a extensao: o download anuncia 5000 bytes, mas o release diz 1000 bytes ("},
        {"size=500", 1000, "falha ao baixar a extensao: o download anuncia 500 bytes, mas o release diz 1000 bytes ("},
        {"size=1000&length=10737418240", 1000,
         "falha ao baixar a extensao: o download anuncia 10737418240 bytes, mas o release diz 1000 bytes ("},
        {"size=1000&length=10737418240", std::nullopt, "falha ao baixar a extensao: a resposta passa de 1073741824 bytes ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        TempDir dir;
        DownloadRun run = job_for(c.query, c.asset_size);
        const auto file = installer::download_package(run.job, dir.path());
        ASSERT_FALSE(file);
        const std::string text = core::failure_text(file.error());
        EXPECT_EQ(text, c.failure + https_url("/respond?" + c.query) + ")");
        // Nothing past the limit reached the disk; a refused length, nothing at all.
        const std::filesystem::path written = dir / "extension.zip";
        // A body that was cut off leaves its file behind, and file_size would throw if it were
        // absent. Each case that reaches the else branch states a size, so the fallback of 0 is
        // not used there.
        if (c.failure.starts_with("falha ao baixar"))
            EXPECT_FALSE(std::filesystem::exists(written));
        else
            EXPECT_LE(std::filesystem::file_size(written), c.asset_size.value_or(0));
    }

    // Exactly the size, announced or not, arrives.
    for (const char* query : {"size=1000", "size=1000&length=none"}) {
        SCOPED_TRACE(query);
        TempDir dir;
        DownloadRun run = job_for(query, 1000);
        const auto file = installer::download_package(run.job, dir.path());
        ASSERT_TRUE(file) << core::failure_text(file.error());
        EXPECT_EQ(std::filesystem::file_size(*file), 1000u);
    }
}

TEST(DownloadPackage, FailuresCarryTheirErrorKind)
{
    struct Case {
        std::string query;
        std::string start;
    };
    // Only the start is compared, because what follows can depend on the transport. The last case
    // announces 200000 bytes and sends half of them, so the connection ends in the middle of the
    // body.
    const Case cases[] = {
        {"status=404", "download respondeu com erro: HTTP 404 Not Found (" + https_url("/respond?status=404") + ")"},
        {"status=503", "download respondeu com erro: HTTP 503 Service Unavailable"},
        {"size=100000&length=200000", "falha lendo download: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        TempDir dir;
        DownloadRun run = job_for(c.query);
        const auto file = installer::download_package(run.job, dir.path());
        ASSERT_FALSE(file);
        const std::string text = core::failure_text(file.error());
        EXPECT_EQ(text.substr(0, c.start.size()), c.start) << text;
    }

    TempDir dir;
    DownloadRun refused = job_for("");
    // Nothing is expected to listen on this port, so the request fails before there is any
    // response.
    refused.job.release.download_url = "https://127.0.0.1:9/extension.zip";
    const auto file = installer::download_package(refused.job, dir.path());
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().outermost(), "falha ao baixar a extensao");

    // A folder where the file goes.
    std::filesystem::create_directories(dir / "extension.zip" / "x");
    // The response itself is fine here. Creating the file fails because a folder already has its
    // name.
    DownloadRun blocked = job_for("body=zip");
    const auto unwritable = installer::download_package(blocked.job, dir.path());
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().outermost(), "nao foi possivel criar " + core::display(dir / "extension.zip"));
}

TEST(DownloadPackage, OnlyTheLastPartOfTheAssetNameIsUsed)
{
    TempDir dir;
    DownloadRun run = job_for("body=zip");
    // Joined as it stands, this name would lead from `inner` to the parent of the test's folder.
    // The path in the error shows that only "escape.zip" was kept.
    run.job.release.asset_name = "../../escape.zip";
    const auto file = installer::download_package(run.job, dir / "inner");
    ASSERT_FALSE(file); // the folder does not exist; what matters is where it tried
    EXPECT_EQ(file.error().outermost(), "nao foi possivel criar " + core::display(dir / "inner" / "escape.zip"));
}

} // namespace
