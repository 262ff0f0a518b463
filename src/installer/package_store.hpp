#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The verified packages kept in the per-user data folder so that an update can be undone:
// the one installed last and the one before it, nothing else.
namespace installer {

// One kept package: the file "<sha256>.zip" in the packages folder.
struct KeptPackage {
    std::string version; // the version it installs (the package's own)
    std::string sha256;  // 64 lower-case hexadecimal digits of the file
    std::filesystem::path target_dir; // the extension folder it was installed into

    friend bool operator==(const KeptPackage&, const KeptPackage&) = default;
};

struct KeptPackages {
    std::optional<KeptPackage> current;
    std::optional<KeptPackage> previous;

    friend bool operator==(const KeptPackages&, const KeptPackages&) = default;
};

// The name of the record of the kept packages in `packages_dir`.
inline constexpr std::string_view k_kept_record_name = "kept.json";

// The record of the kept packages, "kept.json" in `packages_dir`. Never fails: a missing
// or unusable record, or one that names a file that is not there, keeps nothing.
[[nodiscard]] KeptPackages load_kept_packages(const std::filesystem::path& packages_dir);

// The file of `package` in `packages_dir`.
[[nodiscard]] std::filesystem::path kept_package_file(const std::filesystem::path& packages_dir,
                                                      const KeptPackage& package);

// Records that `installed` (read from `package_file`) is now in its folder: it becomes the
// current package and the former current one, if it differs, the previous one. Files of
// any other package are removed. `package_file` may already be the kept file. Fails with
// "nao foi possivel guardar o pacote {file}" over the cause; the record stays as it was.
[[nodiscard]] core::Result<KeptPackages> keep_installed_package(const std::filesystem::path& packages_dir,
                                                                const std::filesystem::path& package_file,
                                                                const KeptPackage& installed);

} // namespace installer
