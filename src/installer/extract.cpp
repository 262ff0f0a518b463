#include "installer/extract.hpp"

#include "core/path_text.hpp"
#include "i18n/failure_contexts.hpp"
#include "installer/entry_name.hpp"
#include "installer/update_job.hpp"
#include "installer/zip_archive.hpp"
#include "platform/disk_space.hpp"
#include "platform/files.hpp"
#include "platform/sha256.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <span>
#include <unordered_set>
#include <vector>
#include <limits>
#include <system_error>

namespace installer {

using i18n::Context;

namespace {

constexpr std::size_t k_copy_buffer = 65'536;

core::Error system_error(const std::error_code& error) { return core::Error(error.message()); }

core::Result<> create_folders(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return core::fail(system_error(error).with_context(i18n::context(Context::could_not_create, core::display(folder))));
    return {};
}

bool is_file(const std::filesystem::path& path)
{
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

// The folders extraction has made or found, so that each is created once however many
// files it holds. Nothing removes a folder while the package is unpacked.
class Folders {
public:
    core::Result<> ensure(const std::filesystem::path& folder)
    {
        if (made_.contains(folder.native())) return {};
        TRY(create_folders(folder));
        made_.insert(folder.native());
        return {};
    }

private:
    std::unordered_set<std::filesystem::path::string_type> made_;
};

// Streams one entry's bytes into a new file, hashing them on the way; the reader checks
// them against the entry's CRC and declared size. The file's folder stands already.
core::Result<config::ManagedFile> extract_file(zip::Archive& archive, std::size_t index,
                                               const std::filesystem::path& output, const ExtractionSystem& system,
                                               std::span<char> buffer)
{
    auto hash = TRY(platform::Sha256::create());
    const std::string& name = archive.entries()[index].name;
    auto file = TRY(core::with_context(system.create_file(output),
                                       i18n::context(Context::could_not_create, core::display(output))));

    auto reader = TRY(core::with_context(archive.open_entry(index), i18n::context(Context::invalid_zip)));
    const std::string context = i18n::context(Context::could_not_extract, name);
    std::uint64_t size = 0;
    for (;;) {
        const std::size_t got = TRY_CONTEXT(reader.read(buffer), context);
        if (got == 0) break;
        hash.update({buffer.data(), got});
        TRY_CONTEXT(file.write_all({buffer.data(), got}), context);
        size += got;
    }
    TRY(core::with_context(file.close(), context));
    return config::ManagedFile{config::FileDigest(hash.finish()), size};
}

// The "/"-joined path an entry's file lands on below the staging folder, with "." and
// ".." parts resolved as the file system resolves them (the name is known to be safe).
std::string landing_key(std::string_view native_name)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= native_name.size()) {
        std::size_t end = native_name.find('/', start);
        if (end == std::string_view::npos) end = native_name.size();
        const std::string_view part = native_name.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string key;
    for (const std::string_view part : parts) {
        if (!key.empty()) key += '/';
        key += part;
    }
    return key;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `a` before `b` with ASCII letter case ignored.
bool folded_less(std::string_view a, std::string_view b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return ascii_lower(x) < ascii_lower(y); });
}

bool folded_equal(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// A "/"-joined path below the staging folder: a file's, or a folder's (named by an entry
// or on a file's way), as the start of a text that the caller keeps: a large package has
// tens of thousands of them, at 8 bytes each.
struct LandingName {
    std::uint32_t text = 0; // which text
    std::uint32_t size : 31 = 0;
    std::uint32_t is_file : 1 = 0;
};

// Calls `folder(text, size)` for every folder on the way of each of `count` paths, but for
// the folders of the path before it, which were given already: the paths of one folder
// mostly come together. `path(i)` is the text of the i-th.
template <class Path, class Each>
void for_new_folders(std::size_t count, const Path& path, const Each& folder)
{
    std::string_view previous;
    for (std::size_t index = 0; index < count; ++index) {
        const std::string_view text = path(index);
        for (std::size_t end = text.find('/'); end != std::string_view::npos; end = text.find('/', end + 1))
            if (previous.size() <= end || previous.substr(0, end + 1) != text.substr(0, end + 1))
                folder(index, end);
        previous = text;
    }
}

// Whether `count` paths, each the text `path(i)` and a file or not as `is_file(i)` says,
// and the folders on their way, certainly land apart on any disk: where a file system
// ignores letter case (Windows always), "A.js" and "a.js" are one file, and so may be a
// name and a short "8.3" name ("LONGNA~1.JS"). Names with letters beyond ASCII, whose
// folding differs between file systems, or a "~", or two files or folders that differ only
// in ASCII case, are therefore not trusted to stay apart. Unless `file_alone` is false, a
// file must also be the only thing of its name (another file or a folder there means the
// entries' order matters). Sorted small views rather than a table of folded copies.
template <class Path, class IsFile>
bool names_apart(std::size_t count, const Path& path, const IsFile& is_file, bool file_alone)
{
    for (std::size_t index = 0; index < count; ++index)
        for (const char c : path(index))
            if (static_cast<unsigned char>(c) >= 0x80 || c == '~') return false;
    std::size_t folders = 0;
    for_new_folders(count, path, [&](std::size_t, std::size_t) { ++folders; });
    std::vector<LandingName> names;
    names.reserve(count + folders);
    for (std::size_t index = 0; index < count; ++index)
        names.push_back({static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(path(index).size()) & 0x7FFFFFFFu,
                         is_file(index) ? 1u : 0u});
    for_new_folders(count, path, [&](std::size_t index, std::size_t size) {
        names.push_back({static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(size) & 0x7FFFFFFFu, 0u});
    });
    const auto text = [&](const LandingName& name) { return path(name.text).substr(0, name.size); };
    std::sort(names.begin(), names.end(), [&](const LandingName& a, const LandingName& b) {
        const std::string_view x = text(a);
        const std::string_view y = text(b);
        if (folded_less(x, y)) return true;
        if (folded_less(y, x)) return false;
        return x != y ? x < y : a.is_file < b.is_file;
    });
    // Equal names lie side by side, folders first.
    for (std::size_t i = 1; i < names.size(); ++i) {
        const std::string_view before = text(names[i - 1]);
        const std::string_view name = text(names[i]);
        if (!folded_equal(before, name)) continue;
        if (before != name || (file_alone && names[i].is_file)) return false;
    }
    return true;
}

// Whether the paths extraction recorded are certainly the files on the disk: if two of
// them may be one file, the recorded list would hold it twice, and the staged tree is then
// listed from the disk instead.
bool names_are_distinct_on_any_disk(const config::ManagedFiles& files)
{
    std::vector<std::string_view> names;
    names.reserve(files.size());
    for (const auto& [name, file] : files) names.push_back(name);
    return names_apart(
        names.size(), [&](std::size_t index) { return names[index]; }, [](std::size_t) { return true; }, false);
}

// Below this many files the entries are unpacked one by one: starting threads would cost
// more than it saves.
constexpr std::size_t k_files_worth_workers = 8;

// Where each entry of an archive lands below the staging folder, "/"-joined: most are the
// entry's name itself, a folder's without its final "/"; only names with a backslash are
// copied.
class LandingPaths {
public:
    explicit LandingPaths(const std::vector<zip::Entry>& entries) : entries_(&entries) {}

    [[nodiscard]] std::string_view operator()(std::size_t index) const
    {
        const zip::Entry& entry = (*entries_)[index];
        std::string_view path = entry.name;
        if (!copies_.empty()) {
            const auto copy = std::lower_bound(copies_.begin(), copies_.end(), index,
                                               [](const auto& c, std::size_t i) { return c.first < i; });
            if (copy != copies_.end() && copy->first == index) path = copy->second;
        }
        if (entry.is_directory()) path.remove_suffix(1);
        return path;
    }
    // Makes entry `index`'s name "/"-separated; entries come in order.
    void separate(std::size_t index)
    {
        std::string copy = (*entries_)[index].name;
        std::replace(copy.begin(), copy.end(), '\\', '/');
        copies_.emplace_back(index, std::move(copy));
    }

private:
    const std::vector<zip::Entry>* entries_;
    std::vector<std::pair<std::size_t, std::string>> copies_; // by entry, in order
};

// Where every file of the archive lands, by entry, when unpacking the entries in any order
// gives the same files and the same first failure as unpacking them one by one: every name
// is safe and plain (no empty, "." or ".." parts), no two files land on one path, no file
// lands where another entry needs a folder, and no two names may be one file on some disk.
// Otherwise nothing: the order then matters (a later file replaces an earlier one, a file
// stands where a folder is needed), and the entries are unpacked one by one.
std::optional<LandingPaths> order_free_paths(const std::vector<zip::Entry>& entries)
{
    LandingPaths landing(entries);
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const zip::Entry& entry = entries[index];
        if (!is_safe_entry_name(entry.name)) return std::nullopt;
        if (entry.name.find('\\') != std::string::npos) landing.separate(index);
        const std::string_view path = landing(index);
        for (std::size_t start = 0;;) {
            const std::size_t end = path.find('/', start);
            const std::string_view part = path.substr(start, end - start);
            if (part.empty() || part == "." || part == "..") return std::nullopt;
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }
    if (!names_apart(entries.size(), landing, [&](std::size_t index) { return !entries[index].is_directory(); }, true))
        return std::nullopt;
    return landing;
}

// Unpacks the entries in their order, as they come; a later entry of the same name
// replaces the earlier one on the disk and in the list.
core::Result<config::ManagedFiles> unpack_in_order(zip::Archive& archive, const std::filesystem::path& staging,
                                                   const ExtractionSystem& system)
{
    std::vector<char> buffer(k_copy_buffer);
    Folders folders;
    config::ManagedFiles extracted;
    for (std::size_t index = 0; index < archive.entries().size(); ++index) {
        const zip::Entry& entry = archive.entries()[index];
        if (!is_safe_entry_name(entry.name)) return core::fail(i18n::context(Context::unsafe_zip_path, entry.name));
        // Names are Windows paths everywhere: a backslash separates folders here too.
        std::string native_name = entry.name;
        std::replace(native_name.begin(), native_name.end(), '\\', '/');
        // Folded to where it lands ("x/../b.js" is "b.js"), so that no folder is made
        // that the name only passes through.
        const std::filesystem::path output = (staging / core::path_from_utf8(native_name)).lexically_normal();
        if (entry.is_directory()) {
            TRY(folders.ensure(output));
            continue;
        }
        TRY(folders.ensure(output.parent_path()));
        config::ManagedFile file = TRY(extract_file(archive, index, output, system, buffer));
        extracted.insert_or_assign(landing_key(native_name), std::move(file));
    }
    return extracted;
}

// Unpacks entries whose order does not matter (`paths`, from order_free_paths) on up to
// `system.workers` threads. The folders are made first, in the entries' order; then the
// workers take the files in that order. Entries after the first one that failed are not
// started, and every one before it is finished, so the failure reported is the one the
// entries' order would have met first.
core::Result<config::ManagedFiles> unpack_at_once(zip::Archive& archive, const std::filesystem::path& staging,
                                                  const ExtractionSystem& system, const LandingPaths& landing)
{
    const std::vector<zip::Entry>& entries = archive.entries();
    const LandingPaths& paths = landing;
    Folders folders;
    // Entries from the first whose folder could not be made are not unpacked.
    std::size_t end = entries.size();
    std::optional<core::Error> folder_failure;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const std::filesystem::path output = staging / core::path_from_utf8(paths(index));
        if (auto made = folders.ensure(entries[index].is_directory() ? output : output.parent_path()); !made) {
            end = index;
            folder_failure = std::move(made.error());
            break;
        }
    }

    // The list is laid out first, each file's entry filled in by the worker that unpacks
    // it (the paths are distinct, so each worker writes its own entries and the list itself
    // does not change meanwhile).
    config::ManagedFiles extracted;
    std::vector<config::ManagedFile*> slots(end, nullptr);
    for (std::size_t index = 0; index < end; ++index)
        if (!entries[index].is_directory())
            slots[index] = &extracted.try_emplace(std::string(paths(index))).first->second;

    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failed_at{end};
    std::mutex failure_lock;
    std::optional<core::Error> failure;
    const auto work = [&] {
        std::vector<char> buffer(k_copy_buffer);
        for (;;) {
            const std::size_t index = next.fetch_add(1);
            if (index >= end || index > failed_at.load()) return;
            if (entries[index].is_directory()) continue;
            auto file = extract_file(archive, index, staging / core::path_from_utf8(paths(index)), system, buffer);
            if (file) {
                *slots[index] = std::move(*file);
                continue;
            }
            const std::lock_guard lock(failure_lock);
            if (index < failed_at.load()) {
                failed_at.store(index);
                failure = std::move(file.error());
            }
            return;
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t count = 1; count < system.workers; ++count) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break; // fewer workers, same outcome
            }
        }
        work();
    }
    if (failure) return core::fail(std::move(*failure));
    if (folder_failure) return core::fail(std::move(*folder_failure));
    return extracted;
}

// The staging folder, or its only subfolder when that alone holds the manifest.
core::Result<std::filesystem::path> find_root(const std::filesystem::path& staging)
{
    if (is_file(staging / "manifest.json")) return staging;

    std::error_code error;
    std::filesystem::directory_iterator children(staging, error);
    if (error)
        return core::fail(system_error(error).with_context(i18n::context(Context::could_not_read, core::display(staging))));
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

// Every regular file below `root`, found without following links, and hashed from the disk.
core::Result<config::ManagedFiles> walk_files(const std::filesystem::path& root)
{
    config::ManagedFiles files;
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
            return core::fail(i18n::context(Context::path_outside_folder, core::display(path), core::display(root)));
        std::string key;
        bool any = false;
        for (; path_at != path.end(); ++path_at) {
            const std::filesystem::path& part = *path_at;
            const std::string name = core::display(part);
            if (part.empty() || part == "." || part == ".." || part.has_root_path() ||
                name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
                const std::filesystem::path relative = path.lexically_relative(root);
                return core::fail(i18n::context(Context::invalid_relative_path, core::display(relative)));
            }
            if (any) key += '/';
            key += name;
            any = true;
        }
        if (!any) return core::fail(i18n::context(Context::empty_relative_path));

        const std::uint64_t size = entry.file_size(error);
        if (error) return core::fail(system_error(error));
        std::string digest = TRY(sha256_file(path));
        files.insert_or_assign(std::move(key), config::ManagedFile{std::move(digest), size});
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
                          .with_context(i18n::context(Context::not_enough_space, core::display(staging))));
}

} // namespace

ExtractionSystem system_extraction()
{
    return ExtractionSystem{
        .free_space = [](const std::filesystem::path& folder) { return platform::free_space(folder); },
        .create_file = [](const std::filesystem::path& path) { return platform::File::create(path); },
        .workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4),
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
            return core::fail(system_error(error).with_context(i18n::context(Context::could_not_empty, core::display(staging))));
    }
    TRY(create_folders(staging));

    // What each file's bytes were as they went to the disk, keyed below the staging folder.
    config::ManagedFiles extracted;
    // Whether the names were found distinct on any disk before unpacking.
    bool names_checked = false;
    {
        // The archive's directory and the entries' paths go as soon as the files are out:
        // for a large package they hold as much as the file list itself.
        auto file = TRY(core::with_context(platform::File::open_for_reading(package_file),
                                           i18n::context(Context::could_not_open, core::display(package_file))));
        auto archive = TRY(core::with_context(zip::Archive::open(std::move(file)), i18n::context(Context::invalid_zip)));
        TRY(check_free_space(archive, staging, system));

        std::size_t file_count = 0;
        for (const zip::Entry& entry : archive.entries()) file_count += entry.is_directory() ? 0 : 1;
        std::optional<LandingPaths> paths;
        if (system.workers > 1 && file_count >= k_files_worth_workers) paths = order_free_paths(archive.entries());
        names_checked = paths.has_value();
        extracted = TRY(paths ? unpack_at_once(archive, staging, system, *paths) : unpack_in_order(archive, staging, system));
    }

    std::filesystem::path root = TRY(find_root(staging));
    // A package whose manifest cannot be read still installs, under the release's version.
    auto manifest = config::read_manifest(root);
    config::ManagedFiles files;
    // Paths that order_free_paths took already passed the same test, folders included.
    if (!names_checked && !names_are_distinct_on_any_disk(extracted)) {
        files = TRY(walk_files(root));
    } else if (root == staging) {
        files = std::move(extracted);
    } else {
        // Below the package's one top folder.
        const std::string prefix = core::display(root.filename()) + "/";
        config::ManagedFiles below;
        for (auto& [key, file] : extracted)
            if (key.starts_with(prefix)) below.emplace_hint(below.end(), key.substr(prefix.size()), std::move(file));
        extracted = config::ManagedFiles();
        files = std::move(below);
    }
    if (files.empty()) return core::fail(i18n::context(Context::empty_package));

    return ExtractedPackage{
        .root = std::move(root),
        .manifest = manifest ? std::move(*manifest) : config::ExtensionManifest{.version = std::string(fallback_version), .name = std::nullopt},
        .files = std::move(files),
    };
}

} // namespace installer
