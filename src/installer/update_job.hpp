#pragma once

#include "config/app_config.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"
#include "github/http_client.hpp"
#include "github/release.hpp"
#include "installer/job_message.hpp"
#include "installer/package_store.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace installer {

// Everything the update job needs, moved into its worker thread.
struct UpdateJob {
    github::ReleaseInfo release;
    std::filesystem::path extension_dir;
    std::filesystem::path backups_dir;
    config::ManagedInventory inventory;
    JobSender sender;
    github::HttpSettings http = github::default_http_settings();
    // Where the job's temporary folder goes; empty means the user's temporary folder.
    std::filesystem::path temp_root;
    // Stops the download, the digest check and the extraction at once; once the folder is
    // being changed the job goes on to its end.
    core::CancelToken cancel = {};
    // Where the installed package is kept so that the update can be undone; empty keeps
    // nothing.
    std::filesystem::path packages_dir = {};
    // Set to reinstall this package, kept in `packages_dir`, instead of downloading the
    // release; `release` is then not used.
    std::optional<KeptPackage> restore = {};
    // The publisher keys, as PUBLISHER_KEYS holds them. With any, a downloaded package is
    // installed only with a valid signature by one of them; empty installs it unsigned.
    std::string publisher_keys = std::string(github::built_in_publisher_keys());
};

// The name of the file that marks a temporary folder as an update job's.
inline constexpr std::string_view k_job_marker = "veltrano-extension-updater.job";

// Removes what killed runs of this program left in `temp_root` (the user's temporary folder
// when empty): only folders named like a job's temporary folder that hold the job marker
// and belong to this user. Nothing else is touched. Returns how many went.
std::size_t remove_leftover_temp_folders(const std::filesystem::path& temp_root = {});

// Buffer of every streamed read and write of the package.
inline constexpr std::size_t k_chunk_size = 65'536;
// The longest download of a release that states no size for its asset.
inline constexpr std::uint64_t k_download_at_most = 1024ULL * 1024 * 1024;
// A progress message goes out after at least this many new bytes.
inline constexpr std::uint64_t k_progress_step = 1'048'576;

// The update job's body, run on its worker thread: downloads the package into a new
// temporary folder, checks its digest, extracts it and installs it into the extension
// folder. Sends Downloading, download progress, Validating, Preparing, UpdatingFolder and
// one final Updated or Failed, cutting the sequence short on a failure. The temporary
// folder is gone before the final message is sent. With publisher keys, the package's
// signature is checked after its digest (check_publisher_signature), still under Validating,
// so that nothing unsigned is extracted. A cancelled job ends with Failed
// "atualizacao cancelada" unless it had begun to change the folder. After a successful
// install the package is kept (when `packages_dir` is set) and old backup runs are pruned.
// A restore starts at Validating: the kept package is checked against its digest
// ("pacote guardado nao confere: {file}") and then goes the same way as a download.
void run_update(UpdateJob job);

// The longest .minisig read; minisign's are under 400 bytes.
inline constexpr std::size_t k_signature_at_most = 64 * 1024;

// With publisher keys: the package's signature, fetched from the release and verified (see
// verify_package_signature), and the id of the key that signed it. Without keys: nothing,
// unchecked. A release without a signature fails "o release nao traz a assinatura do
// publicador {name}.minisig"; one that cannot be fetched "nao foi possivel baixar a
// assinatura do publicador".
[[nodiscard]] core::Result<std::optional<std::string>> check_publisher_signature(const UpdateJob& job,
                                                                                 const std::filesystem::path& package);

// The check job's body: fetches the latest release and sends CheckDone or Failed.
void query_latest_release(JobSender sender, github::ReleaseSource source = github::default_release_source());

// Downloads the release's asset into `temp_folder` (under the last component of its name),
// sending DownloadPercent or DownloadKilobytes as it goes. Returns the file's path.
// The body may be no longer than the asset's size (k_download_at_most without one), and a
// Content-Length other than that size is refused before the body is read; the transfer's
// deadline scales with that size (see github::HttpLimits).
// Failures: "nao foi possivel criar cliente HTTP", "falha ao baixar a extensao",
// "download respondeu com erro", "nao foi possivel criar {file}", "falha lendo download",
// "falha salvando download", each over the cause; a limit is named by the cause
// ("a resposta passa de {} bytes", "o download anuncia {} bytes, mas o release diz {} bytes",
// "a transferencia nao terminou em {}", "transferencia lenta demais: ...").
[[nodiscard]] core::Result<std::filesystem::path>
download_package(const UpdateJob& job, const std::filesystem::path& temp_folder);

// Checks `file` against a "sha256:<hex>" digest. No digest, or one of only white space,
// passes unchecked. Failures: "digest do release nao usa sha256: {digest}",
// "sha256 do download nao confere", or those of sha256_file.
[[nodiscard]] core::Result<> verify_package_digest(const std::filesystem::path& file,
                                                   const std::optional<std::string>& digest);

// The SHA-256 of a whole file as 64 lower-case hexadecimal digits. Failures:
// "nao foi possivel abrir {path}", "nao foi possivel ler {path}".
[[nodiscard]] core::Result<std::string> sha256_file(const std::filesystem::path& path);

// A finished SHA-256 as sha256_file writes it: 64 lower-case hexadecimal digits.
[[nodiscard]] std::string digest_text(const std::array<std::uint8_t, 32>& digest);

} // namespace installer
