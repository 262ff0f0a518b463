/*
 * Fetches the package over HTTP into the temporary folder and checks a file against the SHA-256
 * digest published for it. The download settles the file name and size limit first, then judges
 * the response's status and announced length, and only then creates the file and copies the body
 * chunk by chunk, reporting progress after each write. Checking the digest is a separate call that
 * reads the finished file back from the disk. Failures are returned as results, most of them
 * wrapped in a text that names the step.
 */
#include "installer/update_job.hpp"

#include "config/app_config.hpp"
#include "core/path_text.hpp"
#include "core/unicode.hpp"
#include "i18n/failure_contexts.hpp"
#include "i18n/text_tables.hpp"
#include "installer/file_hash.hpp"
#include "platform/files.hpp"
#include "platform/sha256.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace installer {

using i18n::Context;

namespace {

std::string kind_text(i18n::ErrorKind kind) { return std::string(i18n::base_text(kind)); }

// Reports progress by the rule of the download: once more than a mebibyte minus one byte
// has arrived since the last report, or whenever the known total has been reached.
class ProgressReporter {
public:
    // Keeps a reference to the sender, so the job that owns it must outlive the reporter.
    ProgressReporter(const JobSender& sender, std::optional<std::uint64_t> total)
        : sender_(sender), total_(total)
    {
    }

    void received(std::uint64_t count)
    {
        received_ += count;
        // The count restarts at each report, not at fixed multiples: a report at 1.2 MiB puts the
        // next one at 2.2 MiB or later, unless the total is reached first.
        const bool step = received_ - last_report_ > k_progress_step - 1;
        const bool reached = total_ && received_ >= *total_;
        if (!step && !reached) return;
        last_report_ = received_;
        // A total of zero takes the kilobyte branch, which avoids dividing by zero.
        if (total_ && *total_ != 0) {
            const double percent = static_cast<double>(received_) / static_cast<double>(*total_) * 100.0;
            // The cap holds the figure at 100 if more than the total arrives.
            sender_.send(Progress{DownloadPercent{std::min(100.0, percent)}});
        } else {
            sender_.send(Progress{DownloadKilobytes{received_ / 1024}});
        }
    }

private:
    const JobSender& sender_;
    std::optional<std::uint64_t> total_;
    std::uint64_t received_ = 0;
    std::uint64_t last_report_ = 0;
};

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter: std::tolower is undefined for a negative char other than EOF.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

core::Result<std::filesystem::path> download_package(const UpdateJob& job,
                                                     const std::filesystem::path& temp_folder)
{
    // Only the last component of the asset's name: a name with separators must not steer
    // the file out of the temporary folder.
    std::filesystem::path name = core::path_from_utf8(job.release.asset_name).filename();
    // "dir/app.zip" has become "app.zip" by now, but "dir/" leaves an empty name and "dir/.."
    // leaves "..", neither of which can name a file.
    if (name.empty() || name == "." || name == "..") name = "package.zip";
    const std::filesystem::path file_path = temp_folder / name;

    auto client = TRY(core::with_context(github::HttpClient::create(job.http), kind_text(i18n::ErrorKind::HttpClient)));

    // The release's size is the most the body may be; the deadline scales with it.
    const std::optional<std::uint64_t> size = job.release.asset_size;
    const std::uint64_t at_most = size.value_or(k_download_at_most);
    const std::string headers[] = {"User-Agent: " + job.http.user_agent};
    const auto head = TRY(core::with_context(client.get(job.release.download_url, headers, at_most),
                                             kind_text(i18n::ErrorKind::Download)));
    if (head.status >= 400 && head.status <= 599)
        return core::fail(core::Error("HTTP " + std::to_string(head.status) + " " + head.reason +
                                      " (" + head.url + ")")
                              .with_context(kind_text(i18n::ErrorKind::DownloadStatus)));

    // An announced length that cannot be the package is refused before any of it is read.
    if (head.content_length) {
        std::optional<std::string> refused;
        // With a known size of 1000, an announced 999 is refused as readily as 1001. The limit
        // below therefore only decides when the release gives no size, since otherwise it equals
        // that size.
        if (size && *head.content_length != *size)
            refused = i18n::context(Context::length_differs_from_size, std::to_string(*head.content_length),
                                    std::to_string(*size), head.url);
        else if (*head.content_length > at_most)
            refused = i18n::context(Context::response_too_long, std::to_string(at_most), head.url);
        if (refused) return core::fail(core::Error(std::move(*refused)).with_context(kind_text(i18n::ErrorKind::Download)));
    }

    // When both are present they are equal by now. With neither, progress is told in kilobytes.
    const std::optional<std::uint64_t> total = head.content_length ? head.content_length : size;

    // Created only after the checks above, so a refused response leaves no new file behind.
    auto file = TRY(core::with_context(platform::File::create(file_path),
                                       i18n::context(Context::could_not_create, core::display(file_path))));

    ProgressReporter progress(job.sender, total);
    std::vector<char> buffer(k_chunk_size);
    for (;;) {
        const std::size_t got =
            TRY_CONTEXT(client.read_body(buffer), kind_text(i18n::ErrorKind::DownloadRead));
        // Zero bytes mark the end of the body, not a pause.
        if (got == 0) break;
        TRY_CONTEXT(file.write_all({buffer.data(), got}), kind_text(i18n::ErrorKind::DownloadSave));
        progress.received(got);
    }
    // Closed explicitly so that a failure to close is returned as a failed save.
    TRY(core::with_context(file.close(), kind_text(i18n::ErrorKind::DownloadSave)));
    return file_path;
}

core::Result<> verify_package_digest(const std::filesystem::path& file,
                                     const std::optional<std::string>& digest)
{
    // A missing or blank digest passes without the file being read.
    if (!digest) return {};
    const std::string_view trimmed = core::trim_unicode_space(*digest);
    if (trimmed.empty()) return {};
    constexpr std::string_view prefix = "sha256:";
    // The prefix must match in exact case, so "SHA256:" is refused, while the hex digits after it
    // may be in either case.
    if (!trimmed.starts_with(prefix))
        return core::fail(i18n::context(Context::digest_not_sha256, trimmed));
    const std::string_view expected = trimmed.substr(prefix.size());

    const std::string actual = TRY(sha256_file(file));
    if (!equal_ignoring_ascii_case(expected, actual)) return core::fail(i18n::context(Context::download_digest_mismatch));
    return {};
}

core::Result<std::string> sha256_file(const std::filesystem::path& path)
{
    const auto digest = TRY(hash_file<platform::Sha256>(path, k_chunk_size));
    return digest_text(digest);
}

std::string digest_text(const std::array<std::uint8_t, 32>& digest) { return config::FileDigest(digest).text(); }

} // namespace installer
