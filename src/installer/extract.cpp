#include "installer/extract.hpp"

#include "core/path_text.hpp"
#include "installer/entry_name.hpp"
#include "installer/update_job.hpp"
#include "installer/zip_archive.hpp"
#include "platform/disk_space.hpp"
#include "platform/files.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <system_error>

namespace installer {

namespace {

constexpr std::size_t k_copy_buffer = 8'192;

core::Error system_error(const std::error_code& error) { return core::Error(error.message()); }

core::Result<> create_folders(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return core::fail(system_error(error).with_context("nao foi possivel criar " + core::display(folder)));
    return {};
}

bool is_file(const std::filesystem::path& path)
{
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

// Streams one entry's bytes into a new file.
core::Result<> extract_file(zip::Archive& archive, std::size_t index, const std::filesystem::path& output,
                            const ExtractionSystem& system)
{
    const std::string& name = archive.entries()[index].name;
    if (auto made = create_folders(output.parent_path()); !made) return made;
    auto file = system.create_file(output);
    if (!file)
        return core::fail(std::move(file.error()).with_context("nao foi possivel criar " + core::display(output)));

    auto reader = archive.open_entry(index);
    if (!reader) return core::fail(std::move(reader.error()).with_context("zip invalido"));
    std::array<char, k_copy_buffer> buffer{};
    const std::string context = "nao foi possivel extrair " + name;
    for (;;) {
        auto got = reader->read(buffer);
        if (!got) return core::fail(std::move(got.error()).with_context(context));
        if (*got == 0) break;
        if (auto written = file->write_all({buffer.data(), *got}); !written)
            return core::fail(std::move(written.error()).with_context(context));
    }
    if (auto closed = file->close(); !closed) return core::fail(std::move(closed.error()).with_context(context));
    return {};
}

// The staging folder, or its only subfolder when that alone holds the manifest.
core::Result<std::filesystem::path> find_root(const std::filesystem::path& staging)
{
    if (is_file(staging / "manifest.json")) return staging;

    std::error_code error;
    std::filesystem::directory_iterator children(staging, error);
    if (error)
        return core::fail(system_error(error).with_context("nao foi possivel ler " + core::display(staging)));
    std::size_t files = 0;
    std::filesystem::path only_folder;
    std::size_t folders = 0;
    for (auto it = children; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) return core::fail(system_error(error));
        const auto type = it->status(error).type();
        if (error) return core::fail(system_error(error));
        if (type == std::filesystem::file_type::directory) {
            ++folders;
            only_folder = it->path();
        } else if (type == std::filesystem::file_type::regular) {
            ++files;
        }
    }
    if (error) return core::fail(system_error(error));
    if (files == 0 && folders == 1 && is_file(only_folder / "manifest.json")) return only_folder;
    return staging;
}

// Every regular file below `root`, found without following links.
core::Result<std::map<std::string, config::ManagedFile>> list_files(const std::filesystem::path& root)
{
    std::map<std::string, config::ManagedFile> files;
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(root, error);
    if (error) return core::fail(system_error(error));
    for (; walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
        if (error) return core::fail(system_error(error));
        const std::filesystem::directory_entry& entry = *walk;
        if (entry.symlink_status(error).type() != std::filesystem::file_type::regular) {
            if (error) return core::fail(system_error(error));
            continue;
        }

        const std::filesystem::path& path = entry.path();
        auto [root_end, path_at] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
        if (root_end != root.end())
            return core::fail(core::display(path) + " nao esta dentro de " + core::display(root));
        std::string key;
        bool any = false;
        for (; path_at != path.end(); ++path_at) {
            const std::filesystem::path& part = *path_at;
            const std::string name = core::display(part);
            if (part.empty() || part == "." || part == ".." || part.has_root_path() ||
                name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
                const std::filesystem::path relative = path.lexically_relative(root);
                return core::fail("caminho relativo invalido: " + core::display(relative));
            }
            if (any) key += '/';
            key += name;
            any = true;
        }
        if (!any) return core::fail("caminho relativo vazio");

        const std::uint64_t size = entry.file_size(error);
        if (error) return core::fail(system_error(error));
        auto digest = sha256_file(path);
        if (!digest) return core::fail(std::move(digest.error()));
        files.insert_or_assign(std::move(key), config::ManagedFile{std::move(*digest), size});
    }
    if (error) return core::fail(system_error(error));
    return files;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
{
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Refuses an archive whose files, as declared, would not fit on the staging folder's file
// system with the margin to spare. Each entry is held to its declared size while it is
// read, so the declared sizes bound what extraction writes.
core::Result<> check_free_space(const zip::Archive& archive, const std::filesystem::path& staging,
                                const ExtractionSystem& system)
{
    constexpr std::uint64_t k_block = 4096;
    std::uint64_t needed = k_extraction_margin;
    for (const zip::Entry& entry : archive.entries()) {
        if (entry.is_directory()) continue;
        const std::uint64_t blocks = entry.uncompressed_size / k_block + (entry.uncompressed_size % k_block != 0);
        needed = saturating_add(needed, blocks > std::numeric_limits<std::uint64_t>::max() / k_block
                                            ? std::numeric_limits<std::uint64_t>::max()
                                            : blocks * k_block);
    }
    const auto free = system.free_space(staging);
    if (!free || *free >= needed) return {};
    return core::fail(core::Error("the package needs " + std::to_string(needed - k_extraction_margin) +
                                  " bytes and a margin of " + std::to_string(k_extraction_margin) + "; " +
                                  std::to_string(*free) + " bytes are free")
                          .with_context("espaco livre insuficiente em " + core::display(staging)));
}

} // namespace

ExtractionSystem system_extraction()
{
    return ExtractionSystem{
        .free_space = [](const std::filesystem::path& folder) { return platform::free_space(folder); },
        .create_file = [](const std::filesystem::path& path) { return platform::File::create(path); },
    };
}

core::Result<ExtractedPackage> extract_package(const std::filesystem::path& package_file,
                                               const std::filesystem::path& temp_folder,
                                               std::string_view fallback_version,
                                               const ExtractionSystem& system)
{
    const std::filesystem::path staging = temp_folder / "unzipped";
    std::error_code error;
    if (std::filesystem::symlink_status(staging, error).type() != std::filesystem::file_type::not_found) {
        std::filesystem::remove_all(staging, error);
        if (error)
            return core::fail(system_error(error).with_context("nao foi possivel limpar " + core::display(staging)));
    }
    if (auto made = create_folders(staging); !made) return core::fail(std::move(made.error()));

    auto file = platform::File::open_for_reading(package_file);
    if (!file)
        return core::fail(std::move(file.error()).with_context("nao foi possivel abrir " + core::display(package_file)));
    auto archive = zip::Archive::open(std::move(*file));
    if (!archive) return core::fail(std::move(archive.error()).with_context("zip invalido"));
    if (auto fits = check_free_space(*archive, staging, system); !fits) return core::fail(std::move(fits.error()));

    for (std::size_t index = 0; index < archive->entries().size(); ++index) {
        const zip::Entry& entry = archive->entries()[index];
        if (!is_safe_entry_name(entry.name)) return core::fail("zip contem caminho inseguro: " + entry.name);
        // Names are Windows paths everywhere: a backslash separates folders here too.
        std::string native_name = entry.name;
        std::replace(native_name.begin(), native_name.end(), '\\', '/');
        const std::filesystem::path output = staging / core::path_from_utf8(native_name);
        if (entry.is_directory()) {
            if (auto made = create_folders(output); !made) return core::fail(std::move(made.error()));
            continue;
        }
        if (auto extracted = extract_file(*archive, index, output, system); !extracted)
            return core::fail(std::move(extracted.error()));
    }

    auto root = find_root(staging);
    if (!root) return core::fail(std::move(root.error()));
    // A package whose manifest cannot be read still installs, under the release's version.
    auto manifest = config::read_manifest(*root);
    auto files = list_files(*root);
    if (!files) return core::fail(std::move(files.error()));
    if (files->empty()) return core::fail("pacote da extensao esta vazio");

    return ExtractedPackage{
        .root = std::move(*root),
        .manifest = manifest ? std::move(*manifest) : config::ExtensionManifest{.version = std::string(fallback_version), .name = std::nullopt},
        .files = std::move(*files),
    };
}

} // namespace installer
