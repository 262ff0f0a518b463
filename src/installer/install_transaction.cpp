#include "installer/install_transaction.hpp"

#include "config/manifest.hpp"
#include "core/path_text.hpp"
#include "installer/temp_folder.hpp"
#include "platform/files.hpp"

#include <chrono>
#include <system_error>

namespace installer {

namespace {

namespace fs = std::filesystem;

// Links are followed: a link to a file counts as a file.
fs::file_type type_of(const fs::path& path)
{
    std::error_code ignored;
    return fs::status(path, ignored).type();
}
bool present(const fs::path& path)
{
    const fs::file_type type = type_of(path);
    return type != fs::file_type::not_found && type != fs::file_type::none;
}
bool is_file(const fs::path& path) { return type_of(path) == fs::file_type::regular; }

core::Result<> create_parent(const fs::path& path, FileSystem& files)
{
    const fs::path parent = path.parent_path();
    return core::with_context(files.create_directories(parent), "nao foi possivel criar " + core::display(parent));
}

std::string conflict(std::string_view relative_path)
{
    return "conflito: " + std::string(relative_path) + " ja existe e nao e arquivo";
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

core::Result<> backup_existing_file(std::string_view relative_path, const fs::path& destination,
                                    const config::ManagedFile* installed, const fs::path& backups_dir,
                                    std::optional<fs::path>& backup_dir, FileSystem& files)
{
    if (!is_file(destination)) return {};
    auto digest = files.sha256(destination);
    if (!digest) return core::fail(std::move(digest.error()));
    if (installed != nullptr && installed->sha256 == *digest) return {};

    if (!backup_dir) {
        fs::path made = backups_dir / ("backup-" + run_stamp());
        if (auto created = files.create_directories(made); !created)
            return core::fail(std::move(created.error()).with_context("nao foi possivel criar " + core::display(made)));
        backup_dir = std::move(made);
    }
    auto target = join_relative(*backup_dir, relative_path);
    if (!target) return core::fail(std::move(target.error()));
    if (auto parent = create_parent(*target, files); !parent) return parent;
    if (present(*target)) return {};
    return core::with_context(files.copy_file(destination, *target),
                              "nao foi possivel salvar backup de " + std::string(relative_path));
}

core::Result<std::optional<fs::path>> snapshot_for_rollback(std::string_view relative_path,
                                                            const fs::path& destination,
                                                            const fs::path& rollback_dir, FileSystem& files)
{
    if (!present(destination)) return std::optional<fs::path>();
    if (!is_file(destination)) return core::fail(conflict(relative_path));
    auto snapshot = join_relative(rollback_dir, relative_path);
    if (!snapshot) return core::fail(std::move(snapshot.error()));
    if (auto parent = create_parent(*snapshot, files); !parent) return core::fail(std::move(parent.error()));
    if (auto copied = files.copy_file(destination, *snapshot); !copied)
        return core::fail(std::move(copied.error())
                              .with_context("nao foi possivel criar rollback de " + std::string(relative_path)));
    return std::optional<fs::path>(std::move(*snapshot));
}

core::Result<> restore_snapshot(const fs::path& snapshot, const fs::path& destination, FileSystem& files)
{
    const fs::path parent = destination.parent_path();
    if (auto created = files.create_directories(parent); !created)
        return core::fail(std::move(created.error()).with_context("rollback nao criou " + core::display(parent)));
    return core::with_context(files.copy_file(snapshot, destination), "rollback nao restaurou " +
                                                                           core::display(snapshot) + " para " +
                                                                           core::display(destination));
}

core::Result<> roll_back(const std::vector<JournalEntry>& journal, const fs::path& extension_dir,
                         FileSystem& files)
{
    for (auto entry = journal.rbegin(); entry != journal.rend(); ++entry) {
        auto path = join_relative(extension_dir, entry->relative_path);
        if (!path) return core::fail(std::move(path.error()));
        if (entry->snapshot) {
            if (auto restored = restore_snapshot(*entry->snapshot, *path, files); !restored) return restored;
        } else if (is_file(*path)) {
            if (auto removed = files.remove_file(*path); !removed)
                return core::fail(std::move(removed.error()).with_context("rollback nao removeu " + core::display(*path)));
        }
    }
    return {};
}

namespace {

// The two passes over the folder. Every change is journalled before it is made, so that a
// failure halfway through a copy or a removal is undone too.
class Transaction {
public:
    Transaction(const ExtractedPackage& package, const fs::path& extension_dir, const fs::path& backups_dir,
                const config::ManagedInventory& old_inventory, fs::path rollback_dir, FileSystem& files)
        : package_(package), extension_dir_(extension_dir), backups_dir_(backups_dir),
          old_files_(old_inventory.files), rollback_dir_(std::move(rollback_dir)), files_(files)
    {
    }

    core::Result<> install_pass()
    {
        for (const auto& [relative_path, expected] : package_.files) {
            auto source = join_relative(package_.root, relative_path);
            if (!source) return core::fail(std::move(source.error()));
            auto destination = join_relative(extension_dir_, relative_path);
            if (!destination) return core::fail(std::move(destination.error()));
            if (present(*destination) && !is_file(*destination)) return core::fail(conflict(relative_path));

            if (auto backed_up = backup(relative_path, *destination); !backed_up) return backed_up;
            auto snapshot = snapshot_for_rollback(relative_path, *destination, rollback_dir_, files_);
            if (!snapshot) return core::fail(std::move(snapshot.error()));
            journal_.push_back({JournalEntry::Kind::Written, relative_path, std::move(*snapshot)});

            if (auto parent = create_parent(*destination, files_); !parent) return parent;
            if (auto copied = files_.copy_file(*source, *destination); !copied)
                return core::fail(std::move(copied.error())
                                      .with_context("falha ao copiar " + core::display(*source) + " para " +
                                                    core::display(*destination)));
            auto digest = files_.sha256(*destination);
            if (!digest) return core::fail(std::move(digest.error()));
            if (*digest != expected.sha256)
                return core::fail("arquivo copiado com hash inesperado: " + relative_path);
        }
        return {};
    }

    core::Result<> removal_pass()
    {
        std::vector<std::string> obsolete;
        for (const auto& [relative_path, file] : old_files_)
            if (!package_.files.contains(relative_path)) obsolete.push_back(relative_path);

        for (const std::string& relative_path : obsolete) {
            auto path = join_relative(extension_dir_, relative_path);
            if (!path) return core::fail(std::move(path.error()));
            if (!present(*path)) continue;
            if (!is_file(*path)) {
                warnings_.push_back("nao removido porque nao e arquivo: " + relative_path);
                continue;
            }
            if (auto backed_up = backup(relative_path, *path); !backed_up) return backed_up;
            auto snapshot = snapshot_for_rollback(relative_path, *path, rollback_dir_, files_);
            if (!snapshot) return core::fail(std::move(snapshot.error()));
            if (!*snapshot) return core::fail("arquivo gerenciado sem backup: " + relative_path);
            journal_.push_back({JournalEntry::Kind::Removed, relative_path, std::move(*snapshot)});
            if (auto removed = files_.remove_file(*path); !removed)
                return core::fail(std::move(removed.error()).with_context("nao foi possivel remover " + core::display(*path)));
        }
        return {};
    }

    [[nodiscard]] const std::vector<JournalEntry>& journal() const { return journal_; }
    [[nodiscard]] std::optional<fs::path>& backup_dir() { return backup_dir_; }
    [[nodiscard]] std::vector<std::string>& warnings() { return warnings_; }

private:
    core::Result<> backup(const std::string& relative_path, const fs::path& destination)
    {
        const auto found = old_files_.find(relative_path);
        const config::ManagedFile* installed = found == old_files_.end() ? nullptr : &found->second;
        return backup_existing_file(relative_path, destination, installed, backups_dir_, backup_dir_, files_);
    }

    const ExtractedPackage& package_;
    const fs::path& extension_dir_;
    const fs::path& backups_dir_;
    const std::map<std::string, config::ManagedFile>& old_files_;
    fs::path rollback_dir_;
    FileSystem& files_;
    std::vector<JournalEntry> journal_;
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

} // namespace

core::Result<UpdateOutcome> install_package(const ExtractedPackage& package, const fs::path& extension_dir,
                                            const fs::path& backups_dir, const config::ManagedInventory& inventory,
                                            FileSystem& files)
{
    if (present(extension_dir) && type_of(extension_dir) != fs::file_type::directory)
        return core::fail("destino nao e uma pasta: " + core::display(extension_dir));
    const bool ours = inventory_applies_to(inventory, extension_dir);
    // Where we never installed, a folder that already holds another extension is not ours
    // to change.
    if (!ours)
        if (auto other = other_extension_in(extension_dir, package)) return core::fail(std::move(*other));
    if (auto created = files.create_directories(extension_dir); !created)
        return core::fail(std::move(created.error()).with_context("nao foi possivel criar " + core::display(extension_dir)));

    static const config::ManagedInventory k_empty;
    const config::ManagedInventory& old_inventory = ours ? inventory : k_empty;

    auto temporary = TempFolder::create();
    if (!temporary)
        return core::fail(std::move(temporary.error()).with_context("nao foi possivel criar rollback temporario"));

    Transaction transaction(package, extension_dir, backups_dir, old_inventory, temporary->path() / "rollback", files);
    auto done = transaction.install_pass();
    if (done) done = transaction.removal_pass();
    if (!done) {
        auto undone = roll_back(transaction.journal(), extension_dir, files);
        if (!undone)
            return core::fail(done.error().outermost() + "; rollback falhou: " + undone.error().outermost());
        return core::fail(std::move(done.error()));
    }

    const std::string& version = package.manifest.version;
    return UpdateOutcome{
        .installed_version = version,
        .inventory = config::ManagedInventory{.target_dir = extension_dir, .version = version, .files = package.files},
        .backup_dir = std::move(transaction.backup_dir()),
        .warnings = std::move(transaction.warnings()),
    };
}

} // namespace installer
