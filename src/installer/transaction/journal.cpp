#include "installer/transaction/journal.hpp"

#include "core/json_reader.hpp"
#include "core/path_text.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <system_error>

namespace installer {

std::filesystem::path transaction_folder(const std::filesystem::path& backups_dir)
{
    return backups_dir.parent_path() / "transaction";
}

} // namespace installer

namespace installer::transaction {

namespace {

namespace fs = std::filesystem;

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

} // namespace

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

fs::path journal_file(const fs::path& folder) { return folder / k_journal_name; }

fs::path snapshot_folder(const fs::path& folder) { return folder / k_snapshots_name; }

fs::path snapshot_path(const fs::path& snapshots, std::uint32_t snapshot) { return snapshots / std::to_string(snapshot); }

core::Result<> write_journal(const JournalText& journal, const fs::path& folder, FileSystem& files)
{
    const fs::path file = journal_file(folder);
    const std::string failed = "nao foi possivel salvar " + core::display(file);
    auto extension_dir = core::utf8_of(journal.extension_dir);
    if (!extension_dir) return core::fail(core::Error("path contains invalid UTF-8 characters").with_context(failed));
    return core::with_context(
        files.write_durably_with(
            file, [&](const platform::ContentSink& sink) { return write_journal_text(journal, *extension_dir, sink); }),
        failed);
}

core::Result<JournalFile> read_journal(const fs::path& file, FileSystem& files)
{
    const std::string unreadable = "nao foi possivel ler " + core::display(file);
    const std::string text = TRY(core::with_context(files.read_file(file), unreadable));
    return core::with_context(decode_journal(text), unreadable);
}

} // namespace installer::transaction
