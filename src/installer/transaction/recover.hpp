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
        FolderGone, // its extension folder (inventory.target_dir) is gone: nothing put back, journal removed
    };
    Kind kind = Kind::None;
    std::string version;
    config::ManagedInventory inventory;
    std::filesystem::path journal;
};

// Looks for a transaction an earlier run did not end and ends it: one whose files are all
// in place is reported as Finished for the caller to record, one whose files are not is
// rolled back from its snapshots. A folder without a journal (a run killed before its
// first change) is removed, and so is the journal of a folder that is gone (FolderGone:
// nothing is made again where the user deleted it). Fails when the journal cannot be read
// or the rollback fails; the journal then stays for the next try, once: when the next
// start fails too, the transaction's folder is set aside beside the backups, as
// "transaction.left-<ms>", the failure says where, and updates can go on.
[[nodiscard]] core::Result<RecoveredTransaction> recover_transaction(const std::filesystem::path& backups_dir,
                                                                     FileSystem& files = real_file_system());

// Removes a finished transaction's journal once the configuration holds its inventory.
void finish_transaction(const std::filesystem::path& journal, FileSystem& files = real_file_system());

} // namespace installer
