#include "installer/transaction/plan.hpp"

#include "config/manifest.hpp"
#include "core/path_text.hpp"
#include "platform/files.hpp"

#include <algorithm>
#include <map>
#include <system_error>
#include <tuple>

namespace installer {

namespace {

namespace fs = std::filesystem;

// Path elements with "." dropped (but for a leading one), a trailing separator ignored and
// a drive letter upper-cased, so that spellings of one path compare equal.
std::vector<std::string> comparable_parts(const fs::path& path)
{
    std::vector<std::string> parts;
    if (path.has_root_name()) {
        std::string root = core::display(path.root_name());
        if (root.size() == 2 && root[1] == ':' && root[0] >= 'a' && root[0] <= 'z')
            root[0] = static_cast<char>(root[0] - 'a' + 'A');
        parts.push_back(std::move(root));
    }
    if (path.has_root_directory()) parts.emplace_back("/");
    bool first = true;
    for (const fs::path& element : path.relative_path()) {
        const std::string text = core::display(element);
        const bool keep = !text.empty() && (text != "." || (first && parts.empty()));
        if (keep) parts.push_back(text);
        first = false;
    }
    return parts;
}

} // namespace

bool inventory_applies_to(const config::ManagedInventory& inventory, const fs::path& folder)
{
    if (!inventory.target_dir) return false;
    if (comparable_parts(*inventory.target_dir) == comparable_parts(folder)) return true;
    std::error_code error;
    const fs::path recorded = fs::canonical(*inventory.target_dir, error);
    if (error) return false;
    const fs::path chosen = fs::canonical(folder, error);
    if (error) return false;
    return comparable_parts(recorded) == comparable_parts(chosen);
}

} // namespace installer

namespace installer::transaction {

namespace {

namespace fs = std::filesystem;
using platform::EntryType;

// `text` with its ASCII letters in lower case, as file systems that ignore case compare
// names (beyond ASCII their tables differ; those names are compared as they are).
std::string ascii_folded(std::string_view text)
{
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

std::string not_a_folder(std::string_view relative_path)
{
    return "conflito: " + std::string(relative_path) + " ja existe e nao e pasta";
}

// "a/b/c" -> "a", "a/b", views of the text.
std::vector<std::string_view> ancestors_of(std::string_view relative_path)
{
    std::vector<std::string_view> found;
    for (std::size_t slash = relative_path.find('/'); slash != std::string_view::npos;
         slash = relative_path.find('/', slash + 1))
        found.emplace_back(relative_path.substr(0, slash));
    return found;
}

struct IdentityOrder {
    bool operator()(const platform::FileIdentity& a, const platform::FileIdentity& b) const
    {
        return std::tie(a.volume, a.index) < std::tie(b.volume, b.index);
    }
};

class Planner {
public:
    Planner(const ExtractedPackage& package, const fs::path& extension_dir, const config::ManagedFiles& old_files,
            FileSystem& files)
        : package_(package), extension_dir_(extension_dir), old_files_(old_files), files_(files)
    {
    }

    core::Result<Plan> run() &&
    {
        find_obsolete();
        TRY(find_obsolete_identities());
        // Room for every package file and every obsolete one at once (pages never used are
        // never touched): a large package's list is then neither moved as it grows nor
        // copied at the end.
        plan_.steps.reserve(package_.files.size() + obsolete_.size());
        for (const auto& [relative_path, expected] : package_.files) TRY(plan_file(relative_path, expected));
        std::vector<JournalEntry> last;
        TRY(plan_obsolete_files(last));
        plan_.steps.insert(plan_.steps.begin(), std::make_move_iterator(first_.begin()),
                           std::make_move_iterator(first_.end()));
        plan_.steps.insert(plan_.steps.end(), std::make_move_iterator(last.begin()), std::make_move_iterator(last.end()));
        return std::move(plan_);
    }

private:
    // Both lists are in name order: one walk finds the old files the package lacks.
    void find_obsolete()
    {
        auto next = package_.files.begin();
        for (const auto& [name, file] : old_files_) {
            while (next != package_.files.end() && next->first < name) ++next;
            if (next == package_.files.end() || next->first != name) obsolete_.insert(std::string_view(name));
        }
    }

    // Which obsolete files are the same file as a package path under another spelling (a
    // change of letter case on a file system that ignores it): they stay.
    core::Result<> find_obsolete_identities()
    {
        for (const std::string_view name : obsolete_) obsolete_by_folded_name_.emplace(ascii_folded(name), name);
        for (const std::string_view name : obsolete_) {
            const fs::path path = TRY(join_relative(extension_dir_, name));
            if (files_.entry_type(path) != EntryType::File) continue;
            if (auto id = files_.identity(path)) obsolete_by_identity_.emplace(*id, name);
        }
        return {};
    }

    // The old inventory's own name of an obsolete file, if `relative_path` is one.
    [[nodiscard]] std::optional<std::string_view> obsolete_name(std::string_view relative_path) const
    {
        const auto found = obsolete_.find(relative_path);
        if (found == obsolete_.end()) return std::nullopt;
        return *found;
    }

    std::uint32_t next_snapshot(const config::ManagedFile* recorded)
    {
        plan_.recorded.push_back(recorded);
        return plan_.snapshot_count++;
    }

    core::Result<> plan_file(std::string_view relative_path, const config::ManagedFile& expected)
    {
        const fs::path destination = TRY(join_relative(extension_dir_, relative_path));
        TRY(plan_ancestors(relative_path));

        std::vector<JournalEntry>& steps = plan_.steps;
        switch (files_.entry_type(destination)) {
        case EntryType::Missing:
            steps.push_back({JournalEntry::Kind::Written, relative_path, std::nullopt, std::nullopt});
            return {};
        case EntryType::Link:
            // Backed up and kept as the link itself.
            steps.push_back({JournalEntry::Kind::LinkRemoved, relative_path, next_snapshot(nullptr), std::nullopt});
            steps.push_back({JournalEntry::Kind::Written, relative_path, std::nullopt, std::nullopt});
            return {};
        case EntryType::Folder:
            TRY(plan_folder_removal(relative_path, destination));
            steps.push_back({JournalEntry::Kind::Written, relative_path, std::nullopt, std::nullopt});
            return {};
        case EntryType::Other:
            return core::fail(conflict(relative_path));
        case EntryType::File:
            break;
        }

        const config::ManagedFile* installed = nullptr;
        if (const auto found = old_files_.find(relative_path); found != old_files_.end()) installed = &found->second;
        // Identities matter only where an obsolete file could be this one under another name.
        bool other_spelling = false;
        if (!obsolete_by_identity_.empty()) {
            if (auto id = files_.identity(destination)) {
                package_identities_.insert(*id);
                if (const auto same = obsolete_by_identity_.find(*id); same != obsolete_by_identity_.end()) {
                    // Installed under another spelling: that entry says whether it is as
                    // installed. A move could change the name's spelling; a copy in place
                    // keeps it.
                    if (!installed) installed = &old_files_.find(same->second)->second;
                    plan_.copied_in_place.insert(relative_path);
                    other_spelling = true;
                }
            }
        }
        // Some file systems that ignore letter case give each spelling an identity of its
        // own (exFAT through FUSE): there a new name that differs from an obsolete one only
        // in case, and whose two spellings read the same, is the same file too.
        if (!other_spelling && !installed)
            if (const auto same = obsolete_by_folded_name_.find(ascii_folded(relative_path));
                same != obsolete_by_folded_name_.end()) {
                const fs::path other = TRY(join_relative(extension_dir_, same->second));
                if (files_.entry_type(other) == EntryType::File && TRY(files_.same_content(destination, other))) {
                    installed = &old_files_.find(same->second)->second;
                    plan_.copied_in_place.insert(relative_path);
                    kept_spellings_.insert(same->second);
                }
            }
        std::string digest = TRY(files_.sha256(destination));
        if (TRY(already_in_place(relative_path, destination, digest, expected, installed))) {
            plan_.already_in_place.push_back(relative_path);
            return {};
        }
        steps.push_back({JournalEntry::Kind::Written, relative_path, next_snapshot(installed), std::move(digest)});
        return {};
    }

    // Every folder on the way must be a real folder, or a managed file that the package
    // drops (it goes first).
    core::Result<> plan_ancestors(std::string_view relative_path)
    {
        for (const std::string_view ancestor : ancestors_of(relative_path)) {
            if (plan_.folders.contains(ancestor)) continue;
            const fs::path path = TRY(join_relative(extension_dir_, ancestor));
            const EntryType type = files_.entry_type(path);
            if (type == EntryType::Missing) return {};
            if (type == EntryType::Folder) {
                plan_.folders.insert(ancestor);
                continue;
            }
            if (const auto old = obsolete_name(ancestor); type == EntryType::File && old) {
                TRY(plan_removal(*old, path, first_));
                return {};
            }
            return core::fail(not_a_folder(ancestor));
        }
        return {};
    }

    // The file at `destination`, whose digest is `digest`, already is the package's file:
    // the same digest, and either the inventory says the updater put it there or it
    // matches the staged file byte for byte. It needs no snapshot, backup or copy.
    core::Result<bool> already_in_place(std::string_view relative_path, const fs::path& destination,
                                        const std::string& digest, const config::ManagedFile& expected,
                                        const config::ManagedFile* installed)
    {
        if (digest != expected.sha256) return false;
        if (installed != nullptr && installed->sha256 == digest) return true;
        const fs::path source = TRY(join_relative(package_.root, relative_path));
        return core::with_context(files_.same_content(source, destination),
                                  "nao foi possivel ler " + core::display(destination));
    }

    // `name` is the obsolete file's name in the old inventory; `path` is a file.
    core::Result<> plan_removal(std::string_view name, const fs::path& path, std::vector<JournalEntry>& into)
    {
        if (!handled_.insert(name).second) return {};
        std::string digest = TRY(files_.sha256(path));
        into.push_back({JournalEntry::Kind::Removed, name, next_snapshot(&old_files_.find(name)->second), std::move(digest)});
        return {};
    }

    // A folder where a package file goes can go only if it holds nothing but managed files
    // that the package drops (and folders of such files).
    core::Result<> plan_folder_removal(std::string_view relative_path, const fs::path& folder)
    {
        // Relative path, and for a file its name in the old inventory.
        std::vector<std::pair<std::string, std::optional<std::string_view>>> inside;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error)) {
            const fs::path relative = it->path().lexically_relative(extension_dir_);
            const std::u8string key = relative.generic_u8string();
            std::string name(key.begin(), key.end());
            const EntryType type = files_.entry_type(it->path());
            const auto old = type == EntryType::File ? obsolete_name(name) : std::nullopt;
            if (type != EntryType::Folder && !old) return core::fail(conflict(relative_path));
            inside.emplace_back(std::move(name), old);
        }
        // An empty folder, or one of folders only, is no folder of managed files.
        const bool managed = std::any_of(inside.begin(), inside.end(), [](const auto& entry) { return entry.second.has_value(); });
        if (error || !managed) return core::fail(conflict(relative_path));
        for (const auto& [name, old] : inside) {
            if (!old) continue;
            const fs::path path = TRY(join_relative(extension_dir_, *old));
            TRY(plan_removal(*old, path, first_));
        }
        // Deepest first, then the folder itself. The folders inside have their names kept
        // in the plan; the folder's own is the package's.
        std::vector<std::string_view> folders;
        for (auto& [name, old] : inside)
            if (!old) folders.push_back(plan_.owned_paths.emplace_back(std::move(name)));
        std::sort(folders.begin(), folders.end(), [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
        folders.push_back(relative_path);
        for (const std::string_view name : folders)
            first_.push_back({JournalEntry::Kind::FolderRemoved, name, std::nullopt, std::nullopt});
        return {};
    }

    // Obsolete files not yet handled go after the package's files are in place.
    core::Result<> plan_obsolete_files(std::vector<JournalEntry>& into)
    {
        for (const std::string_view name : obsolete_) {
            if (handled_.contains(name)) continue;
            const fs::path path = TRY(join_relative(extension_dir_, name));
            const EntryType type = files_.entry_type(path);
            if (type == EntryType::Missing) continue;
            if (type != EntryType::File) {
                plan_.warnings.push_back("nao removido porque nao e arquivo: " + std::string(name));
                continue;
            }
            if (auto id = files_.identity(path); id && package_identities_.contains(*id)) continue;
            if (kept_spellings_.contains(name)) continue;
            TRY(plan_removal(name, path, into));
        }
        return {};
    }

    const ExtractedPackage& package_;
    const fs::path& extension_dir_;
    const config::ManagedFiles& old_files_;
    FileSystem& files_;
    Plan plan_;
    // Old files the package lacks, in name order, as views of the old inventory's names.
    std::set<std::string_view> obsolete_;
    // Obsolete files whose removal is planned.
    std::set<std::string_view> handled_;
    std::map<platform::FileIdentity, std::string_view, IdentityOrder> obsolete_by_identity_;
    std::set<platform::FileIdentity, IdentityOrder> package_identities_;
    // Obsolete names by their ASCII lower case, and those found to be a package file's
    // other spelling by what they read.
    std::map<std::string, std::string_view> obsolete_by_folded_name_;
    std::set<std::string_view> kept_spellings_;
    // Steps that must run before the package's files.
    std::vector<JournalEntry> first_;
};

// A name the browser fills in from the extension's locale files ("__MSG_appName__") says
// nothing about which extension it is.
bool comparable_name(const std::optional<std::string>& name)
{
    return name && !name->empty() && !name->starts_with("__MSG_");
}

} // namespace

std::string conflict(std::string_view relative_path)
{
    return "conflito: " + std::string(relative_path) + " ja existe e nao e arquivo";
}

core::Result<Plan> plan_install(const ExtractedPackage& package, const fs::path& extension_dir,
                                const config::ManagedFiles& old_files, FileSystem& files)
{
    return Planner(package, extension_dir, old_files, files).run();
}

std::optional<std::string> other_extension_in(const fs::path& extension_dir, const ExtractedPackage& package)
{
    if (!comparable_name(package.manifest.name)) return std::nullopt;
    const auto present_manifest = config::read_manifest(extension_dir);
    if (!present_manifest || !comparable_name(present_manifest->name) || *present_manifest->name == *package.manifest.name)
        return std::nullopt;
    return "a pasta " + core::display(extension_dir) + " contem a extensao \"" + *present_manifest->name +
           "\" e nao \"" + *package.manifest.name + "\"; nada foi alterado";
}

} // namespace installer::transaction
