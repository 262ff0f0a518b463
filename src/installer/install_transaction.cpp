#include "installer/install_transaction.hpp"

#include "config/manifest.hpp"
#include "core/json_reader.hpp"
#include "core/path_text.hpp"
#include "platform/files.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <charconv>
#include <deque>
#include <map>
#include <set>
#include <system_error>
#include <tuple>

namespace installer {

namespace {

namespace fs = std::filesystem;
using platform::EntryType;

constexpr std::string_view k_journal_name = "journal.json";
constexpr std::string_view k_snapshots_name = "snapshots";

std::string conflict(std::string_view relative_path)
{
    return "conflito: " + std::string(relative_path) + " ja existe e nao e arquivo";
}

std::string not_a_folder(std::string_view relative_path)
{
    return "conflito: " + std::string(relative_path) + " ja existe e nao e pasta";
}

core::Result<> create_parent(const fs::path& path, FileSystem& files)
{
    const fs::path parent = path.parent_path();
    return core::with_context(files.create_directories(parent), "nao foi possivel criar " + core::display(parent));
}

// Whole milliseconds since the Unix epoch, and this process, in decimal.
std::string run_stamp()
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return std::to_string(milliseconds < 0 ? 0 : milliseconds) + "-" + std::to_string(platform::process_id());
}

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

// "a/b/c" -> "a", "a/b", views of the text.
std::vector<std::string_view> ancestors_of(std::string_view relative_path)
{
    std::vector<std::string_view> found;
    for (std::size_t slash = relative_path.find('/'); slash != std::string_view::npos;
         slash = relative_path.find('/', slash + 1))
        found.emplace_back(relative_path.substr(0, slash));
    return found;
}

std::string error_text(const core::Error& error)
{
    std::string text;
    for (const std::string& message : error.messages()) {
        if (!text.empty()) text += ": ";
        text += message;
    }
    return text;
}

// ---- The journal on disk ----------------------------------------------------------------

const char* kind_name(JournalEntry::Kind kind)
{
    switch (kind) {
    case JournalEntry::Kind::Written: return "written";
    case JournalEntry::Kind::Removed: return "removed";
    case JournalEntry::Kind::LinkRemoved: return "link_removed";
    case JournalEntry::Kind::FolderRemoved: return "folder_removed";
    }
    return "";
}

std::optional<JournalEntry::Kind> kind_of(std::string_view name)
{
    for (const auto kind : {JournalEntry::Kind::Written, JournalEntry::Kind::Removed, JournalEntry::Kind::LinkRemoved,
                            JournalEntry::Kind::FolderRemoved})
        if (name == kind_name(kind)) return kind;
    return std::nullopt;
}

// What the journal file holds: where, what each step does, and the outcome to record.
struct JournalFile {
    bool finished = false;
    fs::path extension_dir;
    std::string version;
    config::ManagedInventory inventory;
    std::vector<JournalEntry> steps;
    // The steps' paths; a deque, so that each stays where it is as more are added.
    std::deque<std::string> paths;
};

// The journal to write, by reference: the inventory and the steps are the transaction's
// own and are not copied.
struct JournalText {
    bool finished = false;
    const fs::path& extension_dir;
    // The new version, which is also the new inventory's.
    const std::string& version;
    const config::ManagedFiles& files;
    const std::vector<JournalEntry>& steps;
};

// A JSON string, escaped.
void append_text(std::string& out, std::string_view text) { out += nlohmann::json(text).dump(); }

// Written member by member rather than through a JSON document, and handed on in pieces of
// about k_journal_piece bytes: for a large package the whole text runs to several MiB.
// `folder` is the extension folder as UTF-8.
constexpr std::size_t k_journal_piece = 64 * 1024;

core::Result<> write_journal_text(const JournalText& journal, std::string_view folder,
                                  const platform::ContentSink& sink)
{
    std::string out;
    out.reserve(k_journal_piece + 1024);
    // Hands on what is gathered: only a full piece unless `all`.
    const auto pass_on = [&](bool all) -> core::Result<> {
        if (!all && out.size() < k_journal_piece) return {};
        auto passed = sink(out);
        out.clear();
        return passed;
    };
    out += "{\n \"state\": ";
    append_text(out, journal.finished ? "finished" : "pending");
    out += ",\n \"extension_dir\": ";
    append_text(out, folder);
    out += ",\n \"version\": ";
    append_text(out, journal.version);
    out += ",\n \"inventory\": {\n  \"version\": ";
    append_text(out, journal.version);
    out += ",\n  \"files\": {";
    bool first = true;
    for (const auto& [name, file] : journal.files) {
        out += first ? "\n   " : ",\n   ";
        first = false;
        append_text(out, name);
        out += ": {\"sha256\": ";
        append_text(out, file.sha256.text());
        out += ", \"size\": " + std::to_string(file.size) + "}";
        if (auto passed = pass_on(false); !passed) return passed;
    }
    out += "\n  }\n },\n \"steps\": [";
    first = true;
    for (const JournalEntry& step : journal.steps) {
        out += first ? "\n  " : ",\n  ";
        first = false;
        out += "{\"kind\": ";
        append_text(out, kind_name(step.kind));
        out += ", \"path\": ";
        append_text(out, step.relative_path);
        // Snapshots are named relative to their folder, so the journal stays valid if the
        // data folder is reached under another spelling.
        out += ", \"snapshot\": ";
        if (step.snapshot)
            append_text(out, std::to_string(*step.snapshot));
        else
            out += "null";
        out += ", \"snapshot_sha256\": ";
        if (step.snapshot_sha256)
            append_text(out, step.snapshot_sha256->text());
        else
            out += "null";
        out += "}";
        if (auto passed = pass_on(false); !passed) return passed;
    }
    out += "\n ]\n}";
    return pass_on(true);
}

// The number a snapshot's name spells in decimal, without leading zeros, as
// std::to_string writes it.
std::optional<std::uint32_t> snapshot_number(std::string_view name)
{
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (name.empty() || error != std::errc() || end != name.data() + name.size() || name.front() == '+' ||
        (name.size() > 1 && name.front() == '0'))
        return std::nullopt;
    return number;
}

core::Result<JournalFile> decode_journal(std::string_view text)
{
    using core::json::Members;
    auto document = core::json::parse(text);
    if (!document) return core::fail(std::move(document.error()));
    auto top = Members::of(document->root());
    if (!top) return core::fail(std::move(top.error()));

    JournalFile journal;
    auto state = top->required_string("state");
    if (!state) return core::fail(std::move(state.error()));
    if (*state != "finished" && *state != "pending") return core::fail("estado desconhecido: " + *state);
    journal.finished = *state == "finished";
    auto folder = top->required_string("extension_dir");
    if (!folder) return core::fail(std::move(folder.error()));
    journal.extension_dir = core::path_from_utf8(*folder);
    auto version = top->required_string("version");
    if (!version) return core::fail(std::move(version.error()));
    journal.version = std::move(*version);

    auto inventory = top->required_object("inventory");
    if (!inventory) return core::fail(std::move(inventory.error()));
    journal.inventory.target_dir = journal.extension_dir;
    auto inventory_version = inventory->optional_string("version");
    if (!inventory_version) return core::fail(std::move(inventory_version.error()));
    journal.inventory.version = std::move(*inventory_version);
    auto files = inventory->required_object("files");
    if (!files) return core::fail(std::move(files.error()));
    for (const core::json::Member file : files->object().members()) {
        auto entry = files->required_object(file);
        if (!entry) return core::fail(std::move(entry.error()));
        auto sha256 = entry->required_string("sha256");
        if (!sha256) return core::fail(std::move(sha256.error()));
        auto size = entry->required_u64("size");
        if (!size) return core::fail(std::move(size.error()));
        journal.inventory.files.insert_or_assign(std::string(file.name()), config::ManagedFile{std::move(*sha256), *size});
    }

    auto steps = top->required_array_value("steps");
    if (!steps) return core::fail(std::move(steps.error()));
    for (const core::json::Value value : steps->elements()) {
        auto step = Members::of(value);
        if (!step) return core::fail(std::move(step.error()));
        auto kind_text = step->required_string("kind");
        if (!kind_text) return core::fail(std::move(kind_text.error()));
        const auto kind = kind_of(*kind_text);
        if (!kind) return core::fail("passo desconhecido: " + *kind_text);
        auto path = step->required_string("path");
        if (!path) return core::fail(std::move(path.error()));
        auto snapshot = step->optional_string("snapshot");
        if (!snapshot) return core::fail(std::move(snapshot.error()));
        auto digest = step->optional_string("snapshot_sha256");
        if (!digest) return core::fail(std::move(digest.error()));
        journal.paths.push_back(std::move(*path));
        JournalEntry entry{*kind, journal.paths.back(), std::nullopt, std::move(*digest)};
        if (*snapshot) {
            // Snapshots are numbered as the transaction numbers them; any other name could
            // lead out of their folder.
            const auto number = snapshot_number(**snapshot);
            if (!number) return core::fail("snapshot desconhecido: " + **snapshot);
            entry.snapshot = *number;
        }
        journal.steps.push_back(std::move(entry));
    }
    return journal;
}

core::Result<> write_journal(const JournalText& journal, const fs::path& folder, FileSystem& files)
{
    const fs::path file = folder / k_journal_name;
    const std::string failed = "nao foi possivel salvar " + core::display(file);
    auto extension_dir = core::utf8_of(journal.extension_dir);
    if (!extension_dir) return core::fail(core::Error("path contains invalid UTF-8 characters").with_context(failed));
    return core::with_context(
        files.write_durably_with(
            file, [&](const platform::ContentSink& sink) { return write_journal_text(journal, *extension_dir, sink); }),
        failed);
}

// ---- Undoing one step --------------------------------------------------------------------

// True when `path` holds exactly what the entry's snapshot holds, so nothing needs undoing.
bool unchanged(const JournalEntry& entry, const std::optional<fs::path>& snapshot, const fs::path& path,
               FileSystem& files)
{
    const EntryType type = files.entry_type(path);
    if (entry.kind == JournalEntry::Kind::LinkRemoved) {
        if (type != EntryType::Link || !snapshot) return false;
        auto now = files.read_link(path);
        auto before = files.read_file(*snapshot);
        return now && before && *now == *before;
    }
    if (type != EntryType::File || !entry.snapshot_sha256) return false;
    auto digest = files.sha256(path);
    return digest && *digest == *entry.snapshot_sha256;
}

// True when `path` is the very file `snapshot` is, a snapshot kept as a hard link whose
// file was never replaced: there is nothing to restore, and a copy onto it would empty
// the only snapshot.
bool same_file(const fs::path& snapshot, const fs::path& path, EntryType type, FileSystem& files)
{
    if (type != EntryType::File) return false;
    auto kept = files.identity(snapshot);
    auto now = files.identity(path);
    return kept && now && *kept == *now;
}

// Where a file or link is to come back, only nothing or a folder that the transaction
// made (for a package file that needed it, now removed again) may stand: that folder is
// empty by now and goes.
core::Result<> clear_made_folder(EntryType type, const fs::path& path, std::string_view relative_path, FileSystem& files)
{
    if (type == EntryType::Missing) return {};
    if (type == EntryType::Folder) return files.remove_empty_folder(path);
    return core::fail(conflict(relative_path));
}

core::Result<> undo(const JournalEntry& entry, const fs::path& extension_dir, const fs::path& snapshots,
                    FileSystem& files)
{
    auto path = join_relative(extension_dir, entry.relative_path);
    if (!path) return core::fail(std::move(path.error()));
    const std::optional<fs::path> snapshot =
        entry.snapshot ? std::optional<fs::path>(snapshots / std::to_string(*entry.snapshot)) : std::nullopt;
    const EntryType type = files.entry_type(*path);

    switch (entry.kind) {
    case JournalEntry::Kind::FolderRemoved:
        if (type == EntryType::Folder) return {};
        return core::with_context(files.create_directories(*path), "rollback nao criou " + core::display(*path));

    case JournalEntry::Kind::LinkRemoved: {
        if (unchanged(entry, snapshot, *path, files)) return {};
        const std::string failed = "rollback nao restaurou " + core::display(*snapshot) + " para " + core::display(*path);
        if (auto cleared = clear_made_folder(type, *path, entry.relative_path, files); !cleared)
            return core::fail(std::move(cleared.error()).with_context(failed));
        auto link = files.read_file(*snapshot);
        if (!link) return core::fail(std::move(link.error()).with_context(failed));
        if (auto parent = files.create_directories(path->parent_path()); !parent)
            return core::fail(std::move(parent.error()).with_context("rollback nao criou " + core::display(path->parent_path())));
        return core::with_context(files.create_link(*path, *link), failed);
    }

    case JournalEntry::Kind::Written:
    case JournalEntry::Kind::Removed:
        if (!snapshot) {
            // A new file: only a file goes, never what the user put there since.
            if (type != EntryType::File) return {};
            return core::with_context(files.remove_file(*path), "rollback nao removeu " + core::display(*path));
        }
        if (same_file(*snapshot, *path, type, files) || unchanged(entry, snapshot, *path, files)) return {};
        if (type != EntryType::File)
            if (auto cleared = clear_made_folder(type, *path, entry.relative_path, files); !cleared)
                return core::fail(std::move(cleared.error())
                                      .with_context("rollback nao restaurou " + core::display(*snapshot) + " para " +
                                                    core::display(*path)));
        return restore_snapshot(*snapshot, *path, files);
    }
    return {};
}

// Paths handed to one flush at most where each file is flushed on its own: each path costs
// a few hundred bytes, and a large package names thousands.
constexpr std::size_t k_flush_batch = 256;

// Flushes what a rollback or an install wrote into the extension folder; only the parts
// that exist are named.
core::Result<> flush_folder(const std::vector<JournalEntry>& steps, const fs::path& extension_dir, FileSystem& files)
{
    std::vector<fs::path> written;
    bool any = false;
    // Where a flush covers a whole file system, one file of each folder is named: a list of
    // every file would cost a look at each, and memory, for nothing.
    std::set<std::string_view> folders_named;
    for (const JournalEntry& step : steps) {
        const std::string_view relative = step.relative_path;
        const std::size_t slash = relative.rfind('/');
        const std::string_view folder = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
        if (!platform::k_flush_names_each_file && folders_named.contains(folder)) continue;
        auto path = join_relative(extension_dir, step.relative_path);
        if (path && files.entry_type(*path) == EntryType::File) {
            written.push_back(std::move(*path));
            folders_named.insert(folder);
            any = true;
        }
        // Only where each file is flushed on its own: a flush of whole file systems would
        // be repeated for each batch.
        if (platform::k_flush_names_each_file && written.size() == k_flush_batch) {
            if (auto flushed = files.flush(written); !flushed) return flushed;
            written.clear();
        }
    }
    if (!any) written.push_back(extension_dir);
    if (written.empty()) return {};
    return files.flush(written);
}

} // namespace

fs::path transaction_folder(const fs::path& backups_dir) { return backups_dir.parent_path() / "transaction"; }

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

namespace {

// backup_existing_file for a destination whose entry type the caller has just learnt.
core::Result<> backup_entry(std::string_view relative_path, const fs::path& destination, EntryType type,
                            const std::optional<std::string>& digest, const config::ManagedFile* installed,
                            const fs::path& backups_dir, std::optional<fs::path>& backup_dir, FileSystem& files)
{
    if (type != EntryType::File && type != EntryType::Link) return {};
    if (type == EntryType::File && installed != nullptr && digest && installed->sha256 == *digest) return {};

    if (!backup_dir) {
        fs::path made = backups_dir / ("backup-" + run_stamp());
        if (auto created = files.create_directories(made); !created)
            return core::fail(std::move(created.error()).with_context("nao foi possivel criar " + core::display(made)));
        backup_dir = std::move(made);
    }
    auto target = join_relative(*backup_dir, relative_path);
    if (!target) return core::fail(std::move(target.error()));
    if (auto parent = create_parent(*target, files); !parent) return parent;
    if (files.entry_type(*target) != EntryType::Missing) return {};
    const std::string failed = "nao foi possivel salvar backup de " + std::string(relative_path);
    if (type == EntryType::Link) {
        // The link itself, never what it leads to.
        auto link = files.read_link(destination);
        if (!link) return core::fail(std::move(link.error()).with_context(failed));
        return core::with_context(files.create_link(*target, *link), failed);
    }
    return core::with_context(files.copy_file(destination, *target), failed);
}

} // namespace

core::Result<> backup_existing_file(std::string_view relative_path, const fs::path& destination,
                                    const std::optional<std::string>& digest, const config::ManagedFile* installed,
                                    const fs::path& backups_dir, std::optional<fs::path>& backup_dir,
                                    FileSystem& files)
{
    return backup_entry(relative_path, destination, files.entry_type(destination), digest, installed, backups_dir,
                        backup_dir, files);
}

core::Result<> restore_snapshot(const fs::path& snapshot, const fs::path& destination, FileSystem& files)
{
    if (same_file(snapshot, destination, files.entry_type(destination), files)) return {};
    const fs::path parent = destination.parent_path();
    if (auto created = files.create_directories(parent); !created)
        return core::fail(std::move(created.error()).with_context("rollback nao criou " + core::display(parent)));
    return core::with_context(files.copy_file(snapshot, destination), "rollback nao restaurou " +
                                                                           core::display(snapshot) + " para " +
                                                                           core::display(destination));
}

core::Result<> roll_back(const std::vector<JournalEntry>& journal, const fs::path& extension_dir,
                         const fs::path& snapshots, FileSystem& files)
{
    std::string failures;
    for (auto entry = journal.rbegin(); entry != journal.rend(); ++entry) {
        if (auto undone = undo(*entry, extension_dir, snapshots, files); !undone) {
            if (!failures.empty()) failures += "; ";
            failures += error_text(undone.error());
        }
    }
    if (!failures.empty()) return core::fail(std::move(failures));
    return {};
}

namespace {

// Plans every change with its snapshot and backup while the folder is still untouched,
// writes the journal, then makes the changes.
class Transaction {
public:
    // `moving`: the staged files may be moved into the folder instead of copied.
    Transaction(const ExtractedPackage& package, const fs::path& extension_dir, const fs::path& backups_dir,
                const config::ManagedInventory& old_inventory, fs::path folder, FileSystem& files, bool moving)
        : package_(package), extension_dir_(extension_dir), backups_dir_(backups_dir),
          old_files_(old_inventory.files), old_entries_(entries_of(old_files_)), folder_(std::move(folder)), snapshots_(folder_ / k_snapshots_name),
          files_(files), moving_(moving)
    {
    }

    // Nothing in the extension folder changes here.
    core::Result<> plan()
    {
        if (auto made = files_.create_directories(snapshots_); !made)
            return core::fail(std::move(made.error()).with_context("nao foi possivel criar rollback temporario"));
        choose_moves_and_links();

        // Both lists are in name order: one walk finds the old files the package lacks.
        obsolete_.assign(old_files_.size(), false);
        handled_.assign(old_files_.size(), false);
        {
            auto next = package_.files.begin();
            for (std::size_t index = 0; index < old_files_.size(); ++index) {
                const std::string_view name = old_entries_[index]->first;
                while (next != package_.files.end() && (*next).first < name) ++next;
                obsolete_[index] = next == package_.files.end() || (*next).first != name;
            }
        }
        // Which obsolete files are the same file as a package path under another spelling
        // (a change of letter case on a file system that ignores it): they stay.
        std::map<platform::FileIdentity, std::size_t, IdentityOrder> obsolete_by_identity;
        for (std::size_t index = 0; index < old_files_.size(); ++index) {
            if (!obsolete_[index]) continue;
            const std::string_view relative_path = old_entries_[index]->first;
            auto path = join_relative(extension_dir_, relative_path);
            if (!path) return core::fail(std::move(path.error()));
            if (files_.entry_type(*path) != EntryType::File) continue;
            if (auto id = files_.identity(*path)) obsolete_by_identity.emplace(*id, index);
        }

        std::vector<JournalEntry> first;
        // The writes are planned into the steps themselves, with room set aside at once for
        // every package file and every obsolete one (pages never used are never touched): a
        // large package's list is then neither moved as it grows nor copied at the end.
        std::vector<JournalEntry>& writes = steps_;
        writes.reserve(package_.files.size() +
                       static_cast<std::size_t>(std::count(obsolete_.begin(), obsolete_.end(), true)));
        for (const auto& [relative_path, expected] : package_.files) {
            auto destination = join_relative(extension_dir_, relative_path);
            if (!destination) return core::fail(std::move(destination.error()));

            // Every folder on the way must be a real folder, or a managed file that the
            // package drops (it goes first).
            for (const std::string_view ancestor : ancestors_of(relative_path)) {
                if (folders_.contains(ancestor)) continue;
                auto path = join_relative(extension_dir_, ancestor);
                if (!path) return core::fail(std::move(path.error()));
                const EntryType type = files_.entry_type(*path);
                if (type == EntryType::Missing) break;
                if (type == EntryType::Folder) {
                    folders_.insert(ancestor);
                    continue;
                }
                if (const auto old = obsolete_index(ancestor); type == EntryType::File && old) {
                    if (auto removed = plan_removal(*old, *path, first); !removed) return removed;
                    break;
                }
                return core::fail(not_a_folder(ancestor));
            }

            const config::ManagedFile* installed = nullptr;
            switch (files_.entry_type(*destination)) {
            case EntryType::Missing:
                writes.push_back({JournalEntry::Kind::Written, relative_path, std::nullopt, std::nullopt});
                continue;
            case EntryType::Link: {
                if (auto backed_up = backup_existing_file(relative_path, *destination, std::nullopt, nullptr,
                                                          backups_dir_, backup_dir_, files_);
                    !backed_up)
                    return backed_up;
                auto snapshot = snapshot_link(relative_path, *destination);
                if (!snapshot) return core::fail(std::move(snapshot.error()));
                writes.push_back({JournalEntry::Kind::LinkRemoved, relative_path, *snapshot, std::nullopt});
                writes.push_back({JournalEntry::Kind::Written, relative_path, std::nullopt, std::nullopt});
                continue;
            }
            case EntryType::Folder:
                if (auto emptied = plan_folder_removal(relative_path, *destination, first); !emptied) return emptied;
                writes.push_back({JournalEntry::Kind::Written, relative_path, std::nullopt, std::nullopt});
                continue;
            case EntryType::Other:
                return core::fail(conflict(relative_path));
            case EntryType::File:
                break;
            }

            if (const auto found = old_files_.find(relative_path); found != old_files_.end()) installed = &found->second;
            // Identities matter only where an obsolete file could be this one under another name.
            if (!obsolete_by_identity.empty()) {
                if (auto id = files_.identity(*destination)) {
                    package_identities_.insert(*id);
                    if (const auto same = obsolete_by_identity.find(*id); same != obsolete_by_identity.end()) {
                        // Installed under another spelling: that entry says whether it is as
                        // installed. A move could change the name's spelling; a copy in
                        // place keeps it.
                        if (!installed) installed = &old_entries_[same->second]->second;
                        copied_in_place_.insert(relative_path);
                    }
                }
            }
            auto digest = files_.sha256(*destination);
            if (!digest) return core::fail(std::move(digest.error()));
            auto same = already_in_place(relative_path, *destination, *digest, expected, installed);
            if (!same) return core::fail(std::move(same.error()));
            if (*same) {
                if (moving_) drop_staged(relative_path);
                continue;
            }
            // A file that a move replaces may share its snapshot; one copied over in place may not.
            const bool replaced_by_move = moving_ && !copied_in_place_.contains(relative_path);
            auto snapshot = snapshot_file(relative_path, *destination, std::move(*digest), installed,
                                          JournalEntry::Kind::Written, replaced_by_move);
            if (!snapshot) return core::fail(std::move(snapshot.error()));
            writes.push_back(std::move(*snapshot));
        }

        std::vector<JournalEntry> last;
        for (std::size_t index = 0; index < old_files_.size(); ++index) {
            if (!obsolete_[index] || handled_[index]) continue;
            const std::string_view relative_path = old_entries_[index]->first;
            auto path = join_relative(extension_dir_, relative_path);
            if (!path) return core::fail(std::move(path.error()));
            const EntryType type = files_.entry_type(*path);
            if (type == EntryType::Missing) continue;
            if (type != EntryType::File) {
                warnings_.push_back("nao removido porque nao e arquivo: " + std::string(relative_path));
                continue;
            }
            if (auto id = files_.identity(*path); id && package_identities_.contains(*id)) continue;
            if (auto removed = plan_removal(index, *path, last); !removed) return removed;
        }

        // What must go first (managed files and folders where package files go), the writes,
        // then the removals.
        steps_.insert(steps_.begin(), std::make_move_iterator(first.begin()), std::make_move_iterator(first.end()));
        steps_.insert(steps_.end(), std::make_move_iterator(last.begin()), std::make_move_iterator(last.end()));
        return {};
    }

    // The snapshots and backups reach the disk before the journal that names them, and
    // the journal before the first change.
    core::Result<> write_journal_file()
    {
        // Where a flush covers the file system, the folder stands for its snapshots. A
        // linked snapshot's bytes are the live file's, written before the transaction
        // began; flushing it by name would open a file that a browser may hold open, and
        // its new name is a change of the folder, which the journal's own durable write
        // after it commits.
        std::vector<fs::path> made;
        if (platform::k_flush_names_each_file)
            for (std::size_t index = 0; index < snapshot_count_; ++index)
                if (!linked_[index]) made.push_back(snapshots_ / std::to_string(index));
        made.push_back(snapshots_);
        if (auto flushed = files_.flush(made); !flushed)
            return core::fail(std::move(flushed.error()).with_context("nao foi possivel gravar " + core::display(snapshots_)));
        return write_journal({false, extension_dir_, package_.manifest.version, package_.files, steps_}, folder_, files_);
    }

    core::Result<> run()
    {
        for (std::size_t index = 0; index < steps_.size(); ++index) {
            const JournalEntry& step = steps_[index];
            auto path = join_relative(extension_dir_, step.relative_path);
            if (!path) return core::fail(std::move(path.error()));
            switch (step.kind) {
            case JournalEntry::Kind::Written:
                if (auto written = write(index, *path); !written) return written;
                break;
            case JournalEntry::Kind::Removed:
                if (auto removed = files_.remove_file(*path); !removed)
                    return core::fail(std::move(removed.error()).with_context("nao foi possivel remover " + core::display(*path)));
                break;
            case JournalEntry::Kind::LinkRemoved:
                if (auto removed = files_.remove_link(*path); !removed)
                    return core::fail(std::move(removed.error()).with_context("nao foi possivel remover " + core::display(*path)));
                break;
            case JournalEntry::Kind::FolderRemoved:
                if (auto removed = files_.remove_empty_folder(*path); !removed)
                    return core::fail(std::move(removed.error()).with_context("nao foi possivel remover " + core::display(*path)));
                folders_.erase(step.relative_path);
                break;
            }
        }
        return {};
    }

    // Every file is in place: once that is on the disk, the snapshots are no longer needed.
    core::Result<> mark_finished()
    {
        if (auto flushed = flush_folder(steps_, extension_dir_, files_); !flushed)
            return core::fail(std::move(flushed.error()).with_context("nao foi possivel gravar " + core::display(extension_dir_)));
        if (auto written =
                write_journal({true, extension_dir_, package_.manifest.version, package_.files, steps_}, folder_, files_);
            !written)
            return written;
        (void)files_.remove_all(snapshots_);
        return {};
    }

    [[nodiscard]] const std::vector<JournalEntry>& steps() const { return steps_; }
    [[nodiscard]] std::optional<fs::path>& backup_dir() { return backup_dir_; }
    [[nodiscard]] std::vector<std::string>& warnings() { return warnings_; }

private:
    struct IdentityOrder {
        bool operator()(const platform::FileIdentity& a, const platform::FileIdentity& b) const
        {
            return std::tie(a.volume, a.index) < std::tie(b.volume, b.index);
        }
    };

    // The next snapshot's number, its name in the snapshot folder.
    std::uint32_t next_snapshot()
    {
        linked_.push_back(false);
        return static_cast<std::uint32_t>(snapshot_count_++);
    }

    [[nodiscard]] fs::path snapshot_path(std::uint32_t snapshot) const { return snapshots_ / std::to_string(snapshot); }

    // Whether a snapshot shares its file with the extension folder (a hard link).
    [[nodiscard]] bool linked(std::uint32_t snapshot) const { return linked_.at(snapshot); }

    // The old file list's index of an obsolete file, if `relative_path` is one.
    [[nodiscard]] std::optional<std::size_t> obsolete_index(std::string_view relative_path) const
    {
        const auto found = std::ranges::lower_bound(old_entries_, relative_path, std::less<>{},
                                                    [](const auto& entry) -> std::string_view { return entry->first; });
        if (found == old_entries_.end() || (*found)->first != relative_path) return std::nullopt;
        const auto index = static_cast<std::size_t>(found - old_entries_.begin());
        if (!obsolete_[index]) return std::nullopt;
        return index;
    }

    // Package files are moved in where the staged package lies on the extension folder's
    // file system, and snapshots are hard links where the snapshot folder does. Elsewhere
    // (or where the file system cannot tell) files are copied.
    void choose_moves_and_links()
    {
        // "." makes a folder that is a link count as the folder it leads to.
        const auto folder = files_.identity(extension_dir_ / ".");
        const auto snapshots = files_.identity(snapshots_);
        linking_ = folder && snapshots && folder->volume == snapshots->volume;
        if (moving_) {
            const auto staged = files_.identity(package_.root / ".");
            moving_ = folder && staged && folder->volume == staged->volume;
        }
    }

    // Removes the staged copy of a package file that the folder already holds. Where the
    // staged package shares the folder's file system (with moving_), the first flush of
    // that file system would otherwise write out every such file, most of an update's,
    // only for the temporary folder's removal to delete them after (at a higher cost once
    // they are on the disk). Nothing reads it after planning; one that cannot be removed
    // now goes with the temporary folder.
    void drop_staged(std::string_view relative_path)
    {
        if (auto source = join_relative(package_.root, relative_path)) (void)files_.remove_file(*source);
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
        auto source = join_relative(package_.root, relative_path);
        if (!source) return core::fail(std::move(source.error()));
        auto same = files_.same_content(*source, destination);
        if (!same)
            return core::fail(std::move(same.error()).with_context("nao foi possivel ler " + core::display(destination)));
        return *same;
    }

    // Backs the file up by the usual rules (a backup outlives the transaction: always a
    // copy) and keeps it for the rollback. `path` is a file. Where `may_link`, nothing will
    // ever write into the file: it is removed or replaced by a move, so the snapshot may be
    // a second name of it instead of a copy. A file that has other names already could be
    // written through one of them, and is copied; so is one that cannot be linked.
    core::Result<JournalEntry> snapshot_file(std::string_view relative_path, const fs::path& path,
                                             std::string digest, const config::ManagedFile* installed,
                                             JournalEntry::Kind kind, bool may_link)
    {
        if (auto backed_up =
                backup_entry(relative_path, path, EntryType::File, digest, installed, backups_dir_, backup_dir_, files_);
            !backed_up)
            return core::fail(std::move(backed_up.error()));
        std::uint32_t snapshot = next_snapshot();
        if (may_link && linking_) {
            auto names = files_.link_file(path, snapshot_path(snapshot));
            if (names && *names == 2) {
                linked_.back() = true;
                return JournalEntry{kind, relative_path, snapshot, std::move(digest)};
            }
            // The extra name stays unused in the snapshot folder, which goes with the
            // transaction; the copy takes a name of its own, so that it can never be
            // written through that link.
            if (names) snapshot = next_snapshot();
        }
        if (auto copied = files_.copy_file(path, snapshot_path(snapshot)); !copied)
            return core::fail(std::move(copied.error())
                                  .with_context("nao foi possivel criar rollback de " + std::string(relative_path)));
        return JournalEntry{kind, relative_path, snapshot, std::move(digest)};
    }

    core::Result<std::uint32_t> snapshot_link(std::string_view relative_path, const fs::path& path)
    {
        const std::string failed = "nao foi possivel criar rollback de " + std::string(relative_path);
        auto link = files_.read_link(path);
        if (!link) return core::fail(std::move(link.error()).with_context(failed));
        const std::uint32_t snapshot = next_snapshot();
        if (auto written = files_.write_durably(snapshot_path(snapshot), *link); !written)
            return core::fail(std::move(written.error()).with_context(failed));
        return snapshot;
    }

    // `old` is the obsolete file's index in the old file list.
    core::Result<> plan_removal(std::size_t old, const fs::path& path, std::vector<JournalEntry>& into)
    {
        if (handled_[old]) return {};
        handled_[old] = true;
        auto digest = files_.sha256(path);
        if (!digest) return core::fail(std::move(digest.error()));
        auto entry = snapshot_file(old_entries_[old]->first, path, std::move(*digest), &old_entries_[old]->second,
                                   JournalEntry::Kind::Removed, true);
        if (!entry) return core::fail(std::move(entry.error()));
        into.push_back(std::move(*entry));
        return {};
    }

    // A folder where a package file goes can go only if it holds nothing but managed files
    // that the package drops (and folders of such files).
    core::Result<> plan_folder_removal(std::string_view relative_path, const fs::path& folder,
                                       std::vector<JournalEntry>& into)
    {
        // Relative path, and for a file its index in the old file list.
        std::vector<std::pair<std::string, std::optional<std::size_t>>> inside;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error)) {
            const fs::path relative = it->path().lexically_relative(extension_dir_);
            const std::u8string key = relative.generic_u8string();
            const std::string name(key.begin(), key.end());
            const EntryType type = files_.entry_type(it->path());
            const auto old = type == EntryType::File ? obsolete_index(name) : std::nullopt;
            if (type == EntryType::Folder) {
                inside.emplace_back(name, std::nullopt);
            } else if (old) {
                inside.emplace_back(name, old);
            } else {
                return core::fail(conflict(relative_path));
            }
        }
        // An empty folder, or one of folders only, is no folder of managed files.
        const bool managed = std::any_of(inside.begin(), inside.end(), [](const auto& entry) { return entry.second.has_value(); });
        if (error || !managed) return core::fail(conflict(relative_path));
        for (const auto& [name, old] : inside) {
            if (!old) continue;
            auto path = join_relative(extension_dir_, name);
            if (!path) return core::fail(std::move(path.error()));
            if (auto removed = plan_removal(*old, *path, into); !removed) return removed;
        }
        // Deepest first, then the folder itself. The folders inside have their names kept
        // here; the folder's own is the package's.
        std::vector<std::string_view> folders;
        for (auto& [name, old] : inside)
            if (!old) folders.push_back(owned_paths_.emplace_back(std::move(name)));
        std::sort(folders.begin(), folders.end(), [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
        folders.push_back(relative_path);
        for (const std::string_view name : folders)
            into.push_back({JournalEntry::Kind::FolderRemoved, name, std::nullopt, std::nullopt});
        return {};
    }

    // Makes the folder a package file goes into, once per folder: the plan has seen which
    // folders stand already.
    core::Result<> make_parent(std::string_view relative_path, const fs::path& destination)
    {
        const std::size_t slash = relative_path.rfind('/');
        if (slash == std::string_view::npos) return {};
        const std::string_view parent = relative_path.substr(0, slash);
        if (folders_.contains(parent)) return {};
        if (auto made = create_parent(destination, files_); !made) return made;
        folders_.insert(parent);
        for (const std::string_view ancestor : ancestors_of(parent)) folders_.insert(ancestor);
        return {};
    }

    // Puts the package's file at the step's path. Where it can, the staged file itself
    // moves there: its bytes were hashed as extraction wrote them into that very file, in
    // the job's own folder, and a move carries the file, not its bytes, so there is no
    // transfer to check. Where the move is refused the file is copied, and the copy is
    // hashed as it is written: the bytes that went to the file are the package's, and the
    // system took every one of them (a short or failed write or close fails the copy).
    core::Result<> write(std::size_t index, const fs::path& destination)
    {
        const std::string_view relative_path = steps_[index].relative_path;
        auto source = join_relative(package_.root, relative_path);
        if (!source) return core::fail(std::move(source.error()));
        if (auto parent = make_parent(relative_path, destination); !parent) return parent;
        // Whatever stands there now must be a file or nothing: never write through a link.
        const EntryType type = files_.entry_type(destination);
        if (type != EntryType::File && type != EntryType::Missing) return core::fail(conflict(relative_path));
        if (moving_ && !copied_in_place_.contains(relative_path)) {
            if (files_.move_file(*source, destination)) return {};
            // Refused: another file system below the folder, or on Windows a file that is
            // open elsewhere. The copy below writes in place.
            if (auto unshared = copy_linked_snapshots(index); !unshared) return unshared;
        }
        auto digest = files_.copy_file_hashed(*source, destination);
        if (!digest)
            return core::fail(std::move(digest.error())
                                  .with_context("falha ao copiar " + core::display(*source) + " para " +
                                                core::display(destination)));
        if (*digest != package_.files.find(relative_path)->second.sha256)
            return core::fail("arquivo copiado com hash inesperado: " + std::string(relative_path));
        return {};
    }

    // Before the first copy in place, every snapshot that still shares its file with one
    // that is yet to be written becomes a copy of its own, and the journal names the copies
    // before anything is written: a copy in place would write into the only snapshot.
    // Snapshots of files already moved or removed stay links; nothing writes into them.
    core::Result<> copy_linked_snapshots(std::size_t from)
    {
        if (linked_copied_) return {};
        linked_copied_ = true;
        bool changed = false;
        for (std::size_t index = from; index < steps_.size(); ++index) {
            JournalEntry& step = steps_[index];
            if (step.kind != JournalEntry::Kind::Written || !step.snapshot || !linked(*step.snapshot)) continue;
            auto path = join_relative(extension_dir_, step.relative_path);
            if (!path) return core::fail(std::move(path.error()));
            const std::uint32_t copy = next_snapshot();
            if (auto copied = files_.copy_file(*path, snapshot_path(copy)); !copied)
                return core::fail(std::move(copied.error()).with_context("nao foi possivel criar rollback de " +
                                                                        std::string(step.relative_path)));
            step.snapshot = copy;
            changed = true;
        }
        if (!changed) return {};
        return write_journal_file();
    }

    const ExtractedPackage& package_;
    const fs::path& extension_dir_;
    const fs::path& backups_dir_;
    const config::ManagedFiles& old_files_;
    // The old files by index, in name order.
    std::vector<config::ManagedFiles::const_iterator> old_entries_;
    static std::vector<config::ManagedFiles::const_iterator> entries_of(const config::ManagedFiles& files)
    {
        std::vector<config::ManagedFiles::const_iterator> entries;
        entries.reserve(files.size());
        for (auto entry = files.begin(); entry != files.end(); ++entry) entries.push_back(entry);
        return entries;
    }
    fs::path folder_;
    fs::path snapshots_;
    FileSystem& files_;
    // By index in the old file list: the package lacks the file; its removal is planned.
    std::vector<bool> obsolete_;
    std::vector<bool> handled_;
    // Relative paths of folders known to stand in the extension folder, as views of the
    // package's names.
    std::set<std::string_view> folders_;
    std::set<platform::FileIdentity, IdentityOrder> package_identities_;
    std::size_t snapshot_count_ = 0;
    // By snapshot number: whether it is a hard link to the file it keeps.
    std::vector<bool> linked_;
    bool moving_ = false;
    bool linking_ = false;
    // Whether copy_linked_snapshots() has run.
    bool linked_copied_ = false;
    // Package paths that are copied in place even where others move.
    std::set<std::string_view> copied_in_place_;
    // Names of steps that neither file list holds (folders found inside a folder that goes).
    std::deque<std::string> owned_paths_;
    std::vector<JournalEntry> steps_;
    std::optional<fs::path> backup_dir_;
    std::vector<std::string> warnings_;
};

// A name the browser fills in from the extension's locale files ("__MSG_appName__") says
// nothing about which extension it is.
bool comparable_name(const std::optional<std::string>& name)
{
    return name && !name->empty() && !name->starts_with("__MSG_");
}

// The folder's own manifest names another extension than the package's.
std::optional<std::string> other_extension_in(const fs::path& extension_dir, const ExtractedPackage& package)
{
    if (!comparable_name(package.manifest.name)) return std::nullopt;
    const auto present_manifest = config::read_manifest(extension_dir);
    if (!present_manifest || !comparable_name(present_manifest->name) || *present_manifest->name == *package.manifest.name)
        return std::nullopt;
    return "a pasta " + core::display(extension_dir) + " contem a extensao \"" + *present_manifest->name +
           "\" e nao \"" + *package.manifest.name + "\"; nada foi alterado";
}

std::string rollback_failed(const core::Error& cause, const core::Error& rollback)
{
    return error_text(cause) + "; rollback falhou: " + rollback.outermost();
}

} // namespace

namespace {

// install_package; the outcome's file list is taken from `movable_files` where given (the
// package's own, which the caller lets go), else copied from the package.
core::Result<UpdateOutcome> install(const ExtractedPackage& package, const fs::path& extension_dir,
                                    const fs::path& backups_dir, const config::ManagedInventory& inventory,
                                    FileSystem& files, config::ManagedFiles* movable_files)
{
    const EntryType folder_type = files.entry_type(extension_dir);
    if (folder_type != EntryType::Missing && folder_type != EntryType::Folder &&
        !(folder_type == EntryType::Link && fs::is_directory(extension_dir)))
        return core::fail("destino nao e uma pasta: " + core::display(extension_dir));
    const bool ours = inventory_applies_to(inventory, extension_dir);
    // Where we never installed, a folder that already holds another extension is not ours
    // to change.
    if (!ours)
        if (auto other = other_extension_in(extension_dir, package)) return core::fail(std::move(*other));
    if (auto created = files.create_directories(extension_dir); !created)
        return core::fail(std::move(created.error()).with_context("nao foi possivel criar " + core::display(extension_dir)));

    // A transaction this run left behind (its configuration save failed, or its rollback
    // did) is ended before a new one starts.
    auto earlier = recover_transaction(backups_dir, files);
    if (!earlier) return core::fail(std::move(earlier.error()));
    if (earlier->kind == RecoveredTransaction::Kind::Finished) finish_transaction(earlier->journal, files);

    static const config::ManagedInventory k_empty;
    const config::ManagedInventory& old_inventory = ours ? inventory : k_empty;
    const std::string& version = package.manifest.version;

    const fs::path folder = transaction_folder(backups_dir);
    // A package the caller lets go may give up its staged files.
    Transaction transaction(package, extension_dir, backups_dir, old_inventory, folder, files, movable_files != nullptr);
    // Until the journal is written nothing has changed: a failure only clears up.
    auto planned = transaction.plan();
    if (planned) planned = transaction.write_journal_file();
    if (!planned) {
        (void)files.remove_all(folder);
        return core::fail(std::move(planned.error()));
    }

    auto done = transaction.run();
    if (done) done = transaction.mark_finished();
    if (!done) {
        auto undone = roll_back(transaction.steps(), extension_dir, folder / k_snapshots_name, files);
        if (!undone) {
            // The journal and the snapshots stay: the next start tries again.
            return core::fail(rollback_failed(done.error(), undone.error()));
        }
        (void)flush_folder(transaction.steps(), extension_dir, files);
        (void)files.remove_all(folder);
        return core::fail(std::move(done.error()));
    }

    return UpdateOutcome{
        .installed_version = version,
        .inventory = {.target_dir = extension_dir,
                      .version = version,
                      .files = movable_files != nullptr ? std::move(*movable_files) : package.files},
        .backup_dir = std::move(transaction.backup_dir()),
        .warnings = std::move(transaction.warnings()),
        .journal = folder / k_journal_name,
    };
}

} // namespace

core::Result<UpdateOutcome> install_package(const ExtractedPackage& package, const fs::path& extension_dir,
                                            const fs::path& backups_dir, const config::ManagedInventory& inventory,
                                            FileSystem& files)
{
    return install(package, extension_dir, backups_dir, inventory, files, nullptr);
}

core::Result<UpdateOutcome> install_package(ExtractedPackage&& package, const fs::path& extension_dir,
                                            const fs::path& backups_dir, const config::ManagedInventory& inventory,
                                            FileSystem& files)
{
    return install(package, extension_dir, backups_dir, inventory, files, &package.files);
}

void finish_transaction(const fs::path& journal, FileSystem& files)
{
    (void)files.remove_all(journal.parent_path());
}

core::Result<RecoveredTransaction> recover_transaction(const fs::path& backups_dir, FileSystem& files)
{
    const fs::path folder = transaction_folder(backups_dir);
    const fs::path file = folder / k_journal_name;
    if (files.entry_type(folder) == EntryType::Missing) return RecoveredTransaction{};
    if (files.entry_type(file) == EntryType::Missing) {
        // Killed before its journal was written: nothing in the folder had changed.
        (void)files.remove_all(folder);
        return RecoveredTransaction{};
    }

    const std::string unreadable = "nao foi possivel ler " + core::display(file);
    auto text = files.read_file(file);
    if (!text) return core::fail(std::move(text.error()).with_context(unreadable));
    auto journal = decode_journal(*text);
    if (!journal) return core::fail(std::move(journal.error()).with_context(unreadable));

    if (journal->finished)
        return RecoveredTransaction{RecoveredTransaction::Kind::Finished, journal->version, journal->inventory, file};

    if (auto undone = roll_back(journal->steps, journal->extension_dir, folder / k_snapshots_name, files); !undone)
        return core::fail(std::move(undone.error()).with_context("nao foi possivel desfazer a atualizacao interrompida"));
    if (auto flushed = flush_folder(journal->steps, journal->extension_dir, files); !flushed)
        return core::fail(std::move(flushed.error()).with_context("nao foi possivel desfazer a atualizacao interrompida"));
    (void)files.remove_all(folder);
    return RecoveredTransaction{RecoveredTransaction::Kind::RolledBack, journal->version, {}, file};
}

} // namespace installer
