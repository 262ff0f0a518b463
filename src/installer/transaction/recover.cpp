#include "installer/transaction/recover.hpp"

#include "core/path_text.hpp"
#include "i18n/failure_contexts.hpp"
#include "installer/transaction/apply.hpp"
#include "installer/transaction/journal.hpp"

#include <chrono>
#include <string>

namespace installer {

namespace fs = std::filesystem;

void finish_transaction(const fs::path& journal, FileSystem& files) { (void)files.remove_all(journal.parent_path()); }

namespace {

// Marks, in the transaction's folder, that a start could not end it.
constexpr std::string_view k_failed_mark = "recovery-failed";

core::Result<RecoveredTransaction> end_transaction(const fs::path& folder, FileSystem& files)
{
    const fs::path file = transaction::journal_file(folder);
    transaction::JournalFile journal = TRY(transaction::read_journal(file, files));
    if (journal.finished)
        return RecoveredTransaction{RecoveredTransaction::Kind::Finished, std::move(journal.version),
                                    std::move(journal.inventory), file};

    // The user deleted the folder since: putting the old files back would make it again,
    // holding only what the update had replaced.
    if (files.entry_type(journal.extension_dir) == platform::EntryType::Missing) {
        (void)files.remove_all(folder);
        config::ManagedInventory gone;
        gone.target_dir = journal.extension_dir;
        return RecoveredTransaction{RecoveredTransaction::Kind::FolderGone, std::move(journal.version), std::move(gone),
                                    file};
    }

    // Snapshots are copies. A journal of an earlier build may name hard links to files that
    // were never replaced: those still hold their snapshot's digest and are left alone.
    const std::string failed = i18n::context(i18n::Context::interrupted_update_not_undone);
    TRY(core::with_context(roll_back(journal.steps, journal.extension_dir, transaction::snapshot_folder(folder), files),
                           failed));
    TRY(core::with_context(transaction::flush_folder(journal.steps, journal.extension_dir, files), failed));
    (void)files.remove_all(folder);
    return RecoveredTransaction{RecoveredTransaction::Kind::RolledBack, std::move(journal.version), {}, file};
}

} // namespace

core::Result<RecoveredTransaction> recover_transaction(const fs::path& backups_dir, FileSystem& files)
{
    using platform::EntryType;
    const fs::path folder = transaction_folder(backups_dir);
    if (files.entry_type(folder) == EntryType::Missing) return RecoveredTransaction{};
    if (files.entry_type(transaction::journal_file(folder)) == EntryType::Missing) {
        // Killed before its journal was written: nothing in the folder had changed.
        clear_partial_backups_of_unfinished_runs(backups_dir, files);
        (void)files.remove_all(folder);
        return RecoveredTransaction{};
    }

    auto ended = end_transaction(folder, files);
    if (ended) return ended;
    // A failure can pass (a file held open for a moment); one that comes again at the next
    // start would block every update for good: an unreadable journal, a link where a file
    // must be put back. Then what the transaction left goes out of the way, kept for the
    // user, and the failure says where.
    const fs::path mark = folder / k_failed_mark;
    if (files.entry_type(mark) == EntryType::Missing) {
        (void)files.write_durably(mark, "");
        return ended;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    const fs::path aside = folder.parent_path() / ("transaction.left-" + std::to_string(ms));
    if (!files.rename_folder(folder, aside)) return ended;
    return core::fail(std::move(ended.error())
                          .with_context(i18n::context(i18n::Context::interrupted_update_kept_aside, core::display(aside))));
}

} // namespace installer
