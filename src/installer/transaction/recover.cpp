#include "installer/transaction/recover.hpp"

#include "installer/transaction/apply.hpp"
#include "installer/transaction/journal.hpp"

namespace installer {

namespace fs = std::filesystem;

void finish_transaction(const fs::path& journal, FileSystem& files) { (void)files.remove_all(journal.parent_path()); }

core::Result<RecoveredTransaction> recover_transaction(const fs::path& backups_dir, FileSystem& files)
{
    using platform::EntryType;
    const fs::path folder = transaction_folder(backups_dir);
    const fs::path file = transaction::journal_file(folder);
    if (files.entry_type(folder) == EntryType::Missing) return RecoveredTransaction{};
    if (files.entry_type(file) == EntryType::Missing) {
        // Killed before its journal was written: nothing in the folder had changed.
        clear_partial_backups_of_unfinished_runs(backups_dir, files);
        (void)files.remove_all(folder);
        return RecoveredTransaction{};
    }

    transaction::JournalFile journal = TRY(transaction::read_journal(file, files));
    if (journal.finished)
        return RecoveredTransaction{RecoveredTransaction::Kind::Finished, std::move(journal.version),
                                    std::move(journal.inventory), file};

    // Snapshots are copies. A journal of an earlier build may name hard links to files that
    // were never replaced: those still hold their snapshot's digest and are left alone.
    const std::string failed = "nao foi possivel desfazer a atualizacao interrompida";
    TRY(core::with_context(roll_back(journal.steps, journal.extension_dir, transaction::snapshot_folder(folder), files),
                           failed));
    TRY(core::with_context(transaction::flush_folder(journal.steps, journal.extension_dir, files), failed));
    (void)files.remove_all(folder);
    return RecoveredTransaction{RecoveredTransaction::Kind::RolledBack, std::move(journal.version), {}, file};
}

} // namespace installer
