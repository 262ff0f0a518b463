#include "installer/transaction/apply.hpp"

#include "core/path_text.hpp"
#include "i18n/failure_contexts.hpp"
#include "installer/transaction/plan.hpp"
#include "installer/transaction/recover.hpp"
#include "platform/files.hpp"

#include <chrono>
#include <set>

namespace installer {

namespace {

namespace fs = std::filesystem;
using platform::EntryType;
using transaction::conflict;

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

std::string error_text(const core::Error& error)
{
    std::string text;
    for (const std::string& message : error.messages()) {
        if (!text.empty()) text += ": ";
        text += message;
    }
    return text;
}

std::string rollback_failed(const core::Error& cause, const core::Error& rollback)
{
    return error_text(cause) + "; rollback falhou: " + rollback.outermost();
}

// Refuses a change at `relative_path` when one of the folders on its way below the
// extension folder is no longer a folder (with `missing_ok`, folders yet to be made may be
// missing). A folder that someone swaps for a link while an update runs would otherwise
// take the change wherever the link leads: the plan saw a folder, and the system follows
// a link in any part but the last. Every part is looked at, without following links, just
// before each change; nothing of this is remembered, as a remembered folder is just what
// can be swapped. A race remains between this look and the change (check, then use): a
// swap in that moment still goes through. Closing it needs every change made relative to
// folders opened without following links (openat with O_NOFOLLOW), which the seam does not
// offer; the look narrows the window from the whole update to a system call, and the
// folder is the user's own, where only the user's own programs can race it.
core::Result<> check_folders(const fs::path& extension_dir, std::string_view relative_path, FileSystem& files,
                             bool missing_ok = false)
{
    fs::path folder = extension_dir;
    for (std::size_t start = 0, slash = relative_path.find('/'); slash != std::string_view::npos;
         start = slash + 1, slash = relative_path.find('/', start)) {
        folder /= core::path_from_utf8(relative_path.substr(start, slash - start));
        const EntryType type = files.entry_type(folder);
        if (type == EntryType::Folder) continue;
        if (type == EntryType::Missing && missing_ok) return {};
        return core::fail(i18n::context(i18n::Context::folder_replaced, core::display(folder)));
    }
    return {};
}

// Whether a folder on the way to `relative_path` below the extension folder is a link.
bool behind_link(const fs::path& extension_dir, std::string_view relative_path, FileSystem& files)
{
    fs::path folder = extension_dir;
    for (const fs::path& part : core::path_from_utf8(relative_path).parent_path()) {
        folder /= part;
        if (files.entry_type(folder) == EntryType::Link) return true;
    }
    return false;
}

// Added to a backup's name while it is being copied.
const fs::path k_partial_backup(".veu-partial");

// backup_existing_file for a destination whose entry type the caller knows; `as_installed`:
// a file exactly as the updater installed it, which needs no backup.
core::Result<> backup_entry(std::string_view relative_path, const fs::path& destination, EntryType type,
                            bool as_installed, const fs::path& backups_dir, std::optional<fs::path>& backup_dir,
                            FileSystem& files)
{
    if (type != EntryType::File && type != EntryType::Link) return {};
    if (type == EntryType::File && as_installed) return {};

    if (!backup_dir) {
        fs::path made = backups_dir / ("backup-" + run_stamp());
        TRY(core::with_context(files.create_directories(made), "nao foi possivel criar " + core::display(made)));
        backup_dir = std::move(made);
    }
    const fs::path target = TRY(join_relative(*backup_dir, relative_path));
    TRY(create_parent(target, files));
    if (files.entry_type(target) != EntryType::Missing) return {};
    const std::string failed = "nao foi possivel salvar backup de " + std::string(relative_path);
    if (type == EntryType::Link) {
        // The link itself, never what it leads to.
        const std::string link = TRY(core::with_context(files.read_link(destination), failed));
        return core::with_context(files.create_link(target, link), failed);
    }
    // Under its own name only once it is whole: a kill or a full disk in the middle of the
    // copy leaves a partial file, which goes here or at the next start.
    fs::path partial = target;
    partial += k_partial_backup;
    if (auto copied = files.copy_file(destination, partial); !copied) {
        if (files.entry_type(partial) != EntryType::Missing) (void)files.remove_file(partial);
        return core::with_context(std::move(copied), failed);
    }
    if (files.move_file(partial, target)) return {};
    // A rename within one folder is refused only where the system refuses every change of
    // the file (Windows: a scanner holds it open): the copy goes to its name directly.
    (void)files.remove_file(partial);
    return core::with_context(files.copy_file(destination, target), failed);
}

// Removes the partial backups below `folder`, then the folders that this leaves empty,
// `folder` included.
void clear_partial_backups(const fs::path& folder, FileSystem& files)
{
    std::error_code error;
    std::vector<fs::path> folders{folder};
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const EntryType type = files.entry_type(it->path());
        if (type == EntryType::Folder) folders.push_back(it->path());
        if (type == EntryType::File && it->path().native().ends_with(k_partial_backup.native()))
            (void)files.remove_file(it->path());
    }
    // Deepest first; one that still holds a backup stays.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        if (fs::is_empty(*it, error) && !error) (void)files.remove_empty_folder(*it);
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

// Where a file or link is to come back, only nothing or a folder that the transaction
// made (for a package file that needed it, now removed again) may stand: that folder is
// empty by now and goes.
core::Result<> clear_made_folder(EntryType type, const fs::path& path, std::string_view relative_path, FileSystem& files)
{
    if (type == EntryType::Missing) return {};
    if (type == EntryType::Folder) return files.remove_empty_folder(path);
    return core::fail(conflict(relative_path));
}

// Where restore_snapshot() writes a snapshot before renaming it over the file: beside it,
// so that the rename stays on one file system, and under a name that marks it as ours.
fs::path restore_temp(const fs::path& snapshot, const fs::path& destination)
{
    fs::path name(".veu-restore-");
    name += snapshot.filename();
    return destination.parent_path() / name;
}

// What a restore killed between writing and renaming left beside the file.
void remove_stale_restore(const fs::path& snapshot, const fs::path& destination, FileSystem& files)
{
    const fs::path beside = restore_temp(snapshot, destination);
    if (files.entry_type(beside) == EntryType::File) (void)files.remove_file(beside);
}

core::Result<> undo(const JournalEntry& entry, const fs::path& extension_dir, const fs::path& snapshots,
                    FileSystem& files)
{
    const fs::path path = TRY(join_relative(extension_dir, entry.relative_path));
    // Behind a folder that became a link lies nothing the transaction changed (it never
    // writes through one), and what lies there is not ours to touch. A folder that became
    // a file fails below, where its folder is to be made.
    if (behind_link(extension_dir, entry.relative_path, files)) return {};
    const std::optional<fs::path> snapshot =
        entry.snapshot ? std::optional<fs::path>(transaction::snapshot_path(snapshots, *entry.snapshot)) : std::nullopt;
    const EntryType type = files.entry_type(path);

    switch (entry.kind) {
    case JournalEntry::Kind::FolderRemoved:
        if (type == EntryType::Folder) return {};
        return core::with_context(files.create_directories(path), "rollback nao criou " + core::display(path));

    case JournalEntry::Kind::LinkRemoved: {
        if (unchanged(entry, snapshot, path, files)) return {};
        const std::string failed = "rollback nao restaurou " + core::display(*snapshot) + " para " + core::display(path);
        TRY(core::with_context(clear_made_folder(type, path, entry.relative_path, files), failed));
        const std::string link = TRY(core::with_context(files.read_file(*snapshot), failed));
        TRY(core::with_context(files.create_directories(path.parent_path()),
                               "rollback nao criou " + core::display(path.parent_path())));
        return core::with_context(files.create_link(path, link), failed);
    }

    case JournalEntry::Kind::Written:
    case JournalEntry::Kind::Removed:
        if (!snapshot) {
            // A new file: only a file goes, never what the user put there since.
            if (type != EntryType::File) return {};
            return core::with_context(files.remove_file(path), "rollback nao removeu " + core::display(path));
        }
        remove_stale_restore(*snapshot, path, files);
        if (unchanged(entry, snapshot, path, files)) return {};
        if (type != EntryType::File)
            TRY(core::with_context(clear_made_folder(type, path, entry.relative_path, files),
                                   "rollback nao restaurou " + core::display(*snapshot) + " para " +
                                       core::display(path)));
        return restore_snapshot(*snapshot, path, files);
    }
    return {};
}

// Puts the package's staged file `source` at `destination`. Where `may_move`, the staged
// file itself moves there: its bytes were hashed as extraction wrote them into that very
// file, in the job's own folder, and a move carries the file, not its bytes, so there is
// no transfer to check. Elsewhere, or where the move is refused (another file system below
// the folder, or on Windows a file that is open elsewhere), the file is copied, and the
// copy is hashed as it is written: the bytes that went to the file are the package's, and
// the system took every one of them (a short or failed write or close fails the copy).
// Snapshots are copies, so a copy in place never writes into one.
core::Result<> place_file(std::string_view relative_path, const fs::path& source, const fs::path& destination,
                          const config::FileDigest& expected, bool may_move, FileSystem& files)
{
    if (may_move && files.move_file(source, destination)) return {};
    const std::string digest =
        TRY(core::with_context(files.copy_file_hashed(source, destination),
                               "falha ao copiar " + core::display(source) + " para " + core::display(destination)));
    if (digest != expected) return core::fail("arquivo copiado com hash inesperado: " + std::string(relative_path));
    return {};
}

// Whether the staged package lies on the extension folder's file system, where moves can
// take the place of copies. Where the file system cannot tell, it does not.
bool shares_file_system(const fs::path& staged, const fs::path& extension_dir, FileSystem& files)
{
    // "." makes a folder that is a link count as the folder it leads to.
    const auto folder = files.identity(extension_dir / ".");
    const auto package = files.identity(staged / ".");
    return folder && package && folder->volume == package->volume;
}

// Carries out a plan: its snapshots and backups, the journal, then the changes.
class Applier {
public:
    // `moving`: the staged files may be moved into the folder instead of copied.
    Applier(const transaction::Plan& plan, const ExtractedPackage& package, const fs::path& extension_dir,
            const fs::path& backups_dir, const fs::path& folder, FileSystem& files, bool moving)
        : plan_(plan), package_(package), extension_dir_(extension_dir), backups_dir_(backups_dir), folder_(folder),
          snapshots_(transaction::snapshot_folder(folder)), files_(files), moving_(moving), folders_(plan.folders)
    {
    }

    // Until the journal is written nothing in the folder has changed.
    core::Result<> prepare()
    {
        if (moving_) drop_staged();
        TRY(core::with_context(files_.create_directories(snapshots_), "nao foi possivel criar rollback temporario"));
        for (const JournalEntry& step : plan_.steps)
            if (step.snapshot) TRY(take_snapshot(step));
        return write_pending_journal();
    }

    core::Result<> run()
    {
        for (const JournalEntry& step : plan_.steps) {
            const fs::path path = TRY(join_relative(extension_dir_, step.relative_path));
            const std::string failed = "nao foi possivel remover " + core::display(path);
            TRY(check_folders(extension_dir_, step.relative_path, files_, step.kind == JournalEntry::Kind::Written));
            switch (step.kind) {
            case JournalEntry::Kind::Written: TRY(write(step.relative_path, path)); break;
            case JournalEntry::Kind::Removed: TRY(core::with_context(files_.remove_file(path), failed)); break;
            case JournalEntry::Kind::LinkRemoved: TRY(core::with_context(files_.remove_link(path), failed)); break;
            case JournalEntry::Kind::FolderRemoved:
                TRY(core::with_context(files_.remove_empty_folder(path), failed));
                folders_.erase(step.relative_path);
                break;
            }
        }
        return {};
    }

    // Every file is in place: once that is on the disk, the snapshots are no longer needed.
    core::Result<> mark_finished()
    {
        TRY(core::with_context(transaction::flush_folder(plan_.steps, extension_dir_, files_),
                               "nao foi possivel gravar " + core::display(extension_dir_)));
        TRY(transaction::write_journal(
            {true, extension_dir_, package_.manifest.version, package_.files, plan_.steps}, folder_, files_));
        (void)files_.remove_all(snapshots_);
        return {};
    }

    [[nodiscard]] std::optional<fs::path>& backup_dir() { return backup_dir_; }

private:
    // Removes the staged copies of the package files that the folder already holds. With
    // the staged package on the folder's file system, the first flush of that file system
    // would otherwise write out every such file, most of an update's, only for the
    // temporary folder's removal to delete them after (at a higher cost once they are on
    // the disk): 390 -> 160 ms for an update on disk. Nothing reads them after planning;
    // one that cannot be removed now goes with the temporary folder.
    void drop_staged()
    {
        for (const std::string_view relative_path : plan_.already_in_place)
            if (auto source = join_relative(package_.root, relative_path)) (void)files_.remove_file(*source);
    }

    // Backs up what stands at the step's path by the usual rules (a backup outlives the
    // transaction) and keeps a copy of it, or of the link itself, for the rollback.
    core::Result<> take_snapshot(const JournalEntry& step)
    {
        const fs::path path = TRY(join_relative(extension_dir_, step.relative_path));
        const fs::path snapshot = transaction::snapshot_path(snapshots_, *step.snapshot);
        const std::string failed = "nao foi possivel criar rollback de " + std::string(step.relative_path);
        if (step.kind == JournalEntry::Kind::LinkRemoved) {
            TRY(backup_entry(step.relative_path, path, EntryType::Link, false, backups_dir_, backup_dir_, files_));
            const std::string link = TRY(core::with_context(files_.read_link(path), failed));
            return core::with_context(files_.write_durably(snapshot, link), failed);
        }
        const config::ManagedFile* recorded = plan_.recorded.at(*step.snapshot);
        const bool as_installed = recorded != nullptr && step.snapshot_sha256 && recorded->sha256 == *step.snapshot_sha256;
        TRY(backup_entry(step.relative_path, path, EntryType::File, as_installed, backups_dir_, backup_dir_, files_));
        return core::with_context(files_.copy_file(path, snapshot), failed);
    }

    // The snapshots and backups reach the disk before the journal that names them, and
    // the journal before the first change. Where a flush covers the file system, the
    // folder stands for its snapshots.
    core::Result<> write_pending_journal()
    {
        std::vector<fs::path> made;
        if (platform::k_flush_names_each_file)
            for (std::uint32_t snapshot = 0; snapshot < plan_.snapshot_count; ++snapshot)
                made.push_back(transaction::snapshot_path(snapshots_, snapshot));
        made.push_back(snapshots_);
        TRY(core::with_context(files_.flush(made), "nao foi possivel gravar " + core::display(snapshots_)));
        return transaction::write_journal(
            {false, extension_dir_, package_.manifest.version, package_.files, plan_.steps}, folder_, files_);
    }

    // Makes the folder a package file goes into, once per folder: the plan has seen which
    // folders stand already.
    core::Result<> make_parent(std::string_view relative_path, const fs::path& destination)
    {
        const std::size_t slash = relative_path.rfind('/');
        if (slash == std::string_view::npos) return {};
        const std::string_view parent = relative_path.substr(0, slash);
        if (folders_.contains(parent)) return {};
        TRY(create_parent(destination, files_));
        folders_.insert(parent);
        for (std::size_t at = parent.find('/'); at != std::string_view::npos; at = parent.find('/', at + 1))
            folders_.insert(parent.substr(0, at));
        return {};
    }

    core::Result<> write(std::string_view relative_path, const fs::path& destination)
    {
        const fs::path source = TRY(join_relative(package_.root, relative_path));
        TRY(make_parent(relative_path, destination));
        TRY(check_folders(extension_dir_, relative_path, files_));
        // Whatever stands there now must be a file or nothing: never write through a link.
        const EntryType type = files_.entry_type(destination);
        if (type != EntryType::File && type != EntryType::Missing) return core::fail(conflict(relative_path));
        const bool may_move = moving_ && !plan_.copied_in_place.contains(relative_path);
        return place_file(relative_path, source, destination, package_.files.find(relative_path)->second.sha256, may_move, files_);
    }

    const transaction::Plan& plan_;
    const ExtractedPackage& package_;
    const fs::path& extension_dir_;
    const fs::path& backups_dir_;
    const fs::path& folder_;
    fs::path snapshots_;
    FileSystem& files_;
    bool moving_ = false;
    // Relative paths of folders known to stand in the extension folder.
    std::set<std::string_view> folders_;
    std::optional<fs::path> backup_dir_;
};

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
        if (auto other = transaction::other_extension_in(extension_dir, package)) return core::fail(std::move(*other));
    TRY(core::with_context(files.create_directories(extension_dir), "nao foi possivel criar " + core::display(extension_dir)));

    // A transaction this run left behind (its configuration save failed, or its rollback
    // did) is ended before a new one starts.
    const RecoveredTransaction earlier = TRY(recover_transaction(backups_dir, files));
    if (earlier.kind == RecoveredTransaction::Kind::Finished) finish_transaction(earlier.journal, files);

    static const config::ManagedInventory k_empty;
    const config::ManagedInventory& old_inventory = ours ? inventory : k_empty;
    transaction::Plan plan = TRY(transaction::plan_install(package, extension_dir, old_inventory.files, files));

    const fs::path folder = transaction_folder(backups_dir);
    // A package the caller lets go may give up its staged files.
    const bool moving = movable_files != nullptr && shares_file_system(package.root, extension_dir, files);
    Applier applier(plan, package, extension_dir, backups_dir, folder, files, moving);
    // Until the journal is written nothing has changed: a failure only clears up.
    if (auto prepared = applier.prepare(); !prepared) {
        if (applier.backup_dir()) clear_partial_backups(*applier.backup_dir(), files);
        (void)files.remove_all(folder);
        return core::fail(std::move(prepared.error()));
    }

    auto done = applier.run();
    if (done) done = applier.mark_finished();
    if (!done) {
        auto undone = roll_back(plan.steps, extension_dir, transaction::snapshot_folder(folder), files);
        if (!undone) {
            // The journal and the snapshots stay: the next start tries again.
            return core::fail(rollback_failed(done.error(), undone.error()));
        }
        (void)transaction::flush_folder(plan.steps, extension_dir, files);
        (void)files.remove_all(folder);
        return core::fail(std::move(done.error()));
    }

    return UpdateOutcome{
        .installed_version = package.manifest.version,
        .inventory = {.target_dir = extension_dir,
                      .version = package.manifest.version,
                      .files = movable_files != nullptr ? std::move(*movable_files) : package.files},
        .backup_dir = std::move(applier.backup_dir()),
        .warnings = std::move(plan.warnings),
        .journal = transaction::journal_file(folder),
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

core::Result<> backup_existing_file(std::string_view relative_path, const fs::path& destination,
                                    const std::optional<std::string>& digest, const config::ManagedFile* installed,
                                    const fs::path& backups_dir, std::optional<fs::path>& backup_dir,
                                    FileSystem& files)
{
    const bool as_installed = installed != nullptr && digest && installed->sha256 == *digest;
    return backup_entry(relative_path, destination, files.entry_type(destination), as_installed, backups_dir,
                        backup_dir, files);
}

void clear_partial_backups_of_unfinished_runs(const fs::path& backups_dir, FileSystem& files)
{
    std::error_code error;
    for (auto it = fs::directory_iterator(backups_dir, error); !error && it != fs::directory_iterator();
         it.increment(error))
        if (it->path().filename().native().starts_with(fs::path("backup-").native()) &&
            files.entry_type(it->path()) == EntryType::Folder)
            clear_partial_backups(it->path(), files);
}

core::Result<> restore_snapshot(const fs::path& snapshot, const fs::path& destination, FileSystem& files)
{
    const fs::path parent = destination.parent_path();
    TRY(core::with_context(files.create_directories(parent), "rollback nao criou " + core::display(parent)));
    const std::string failed = "rollback nao restaurou " + core::display(snapshot) + " para " + core::display(destination);
    // A new file renamed over the old one, as the install moves its files: a read-only file
    // of the user's, which cannot be reopened for writing, still comes back whole, and a
    // kill leaves either file whole. The copy takes the snapshot's mode, the rename the
    // current file's (which the install kept). Where the rename cannot keep the owner (a
    // file of another's that the user may write) it is refused, and the copy in place
    // keeps the owner, failing before it empties anything where the mode cannot be kept.
    const fs::path beside = restore_temp(snapshot, destination);
    remove_stale_restore(snapshot, destination, files);
    if (auto copied = files.copy_file(snapshot, beside); !copied) {
        if (files.entry_type(beside) != EntryType::Missing) (void)files.remove_file(beside);
        return core::with_context(std::move(copied), failed);
    }
    if (files.move_file(beside, destination)) return {};
    // Refused (Windows: a file that is held open, or read-only; Linux: another owner's):
    // the copy goes in place.
    (void)files.remove_file(beside);
    return core::with_context(files.copy_file(snapshot, destination), failed);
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

} // namespace installer

namespace installer::transaction {

namespace {

// Paths handed to one flush at most where each file is flushed on its own: each path costs
// a few hundred bytes, and a large package names thousands.
constexpr std::size_t k_flush_batch = 256;

} // namespace

core::Result<> flush_folder(const std::vector<JournalEntry>& steps, const std::filesystem::path& extension_dir,
                            FileSystem& files)
{
    std::vector<std::filesystem::path> written;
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
        if (path && files.entry_type(*path) == platform::EntryType::File) {
            written.push_back(std::move(*path));
            folders_named.insert(folder);
            any = true;
        }
        // Only where each file is flushed on its own: a flush of whole file systems would
        // be repeated for each batch.
        if (platform::k_flush_names_each_file && written.size() == k_flush_batch) {
            TRY(files.flush(written));
            written.clear();
        }
    }
    if (!any) written.push_back(extension_dir);
    if (written.empty()) return {};
    return files.flush(written);
}

} // namespace installer::transaction
