#pragma once

#include "config/app_config.hpp"
#include "core/error.hpp"
#include "installer/file_system.hpp"

#include <filesystem>
#include <string>

namespace installer {

// What start-up found of a transaction that an earlier run left behind.
struct RecoveredTransaction {
    enum class Kind {
        None,       // nothing was left
        Finished,   // every file was in place: store `version` and `inventory`, then finish_transaction()
        RolledBack, // it was undone and its journal removed
    };
    Kind kind = Kind::None;
    std::string version;
    config::ManagedInventory inventory;
    std::filesystem::path journal;
};

// Looks for a transaction an earlier run did not end and ends it: one whose files are all
// in place is reported as Finished for the caller to record, one whose files are not is
// rolled back from its snapshots. A folder without a journal (a run killed before its
// first change) is removed. Fails when the journal cannot be read or the rollback fails;
// the journal then stays for the next try.
[[nodiscard]] core::Result<RecoveredTransaction> recover_transaction(const std::filesystem::path& backups_dir,
                                                                     FileSystem& files = real_file_system());

// Removes a finished transaction's journal once the configuration holds its inventory.
void finish_transaction(const std::filesystem::path& journal, FileSystem& files = real_file_system());

} // namespace installer
