#include "installer/transaction/journal.hpp"

#include "core/json.hpp"
#include "core/path_text.hpp"
#include "i18n/failure_contexts.hpp"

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

using core::json::Members;
using core::json::Value;

// Member by member into the ordered value, so that the names keep the order earlier builds
// wrote and read them in.
Value encode_journal(const JournalText& journal, std::string_view folder)
{
    Value inventory = Value::object();
    auto& inventory_fields = inventory.get_ref<Value::object_t&>();
    inventory_fields.emplace_back("version", journal.version);
    inventory_fields.emplace_back("files", config::encode_files(journal.files));

    Value steps = Value::array();
    auto& elements = steps.get_ref<Value::array_t&>();
    elements.reserve(journal.steps.size());
    for (const JournalEntry& step : journal.steps) {
        Value encoded = Value::object();
        auto& fields = encoded.get_ref<Value::object_t&>();
        // Grown one member at a time, the members would be copied (a const name has no
        // move) at each doubling.
        fields.reserve(4);
        fields.emplace_back("kind", kind_name(step.kind));
        fields.emplace_back("path", step.relative_path);
        // Snapshots are named relative to their folder, so the journal stays valid if the
        // data folder is reached under another spelling.
        fields.emplace_back("snapshot", step.snapshot ? Value(std::to_string(*step.snapshot)) : Value(nullptr));
        fields.emplace_back("snapshot_sha256",
                            step.snapshot_sha256 ? Value(step.snapshot_sha256->text()) : Value(nullptr));
        elements.push_back(std::move(encoded));
    }

    Value document = Value::object();
    auto& fields = document.get_ref<Value::object_t&>();
    fields.emplace_back("state", journal.finished ? "finished" : "pending");
    fields.emplace_back("extension_dir", folder);
    fields.emplace_back("version", journal.version);
    fields.emplace_back("inventory", std::move(inventory));
    fields.emplace_back("steps", std::move(steps));
    return document;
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
    const auto document = TRY(core::json::parse(text));
    const Members top = TRY(Members::of(document, document.root()));

    JournalFile journal;
    const auto state = TRY(top.required_string("state"));
    if (state != "finished" && state != "pending") return core::fail("estado desconhecido: " + state);
    journal.finished = state == "finished";
    journal.extension_dir = core::path_from_utf8(TRY(top.required_string("extension_dir")));
    journal.version = TRY(top.required_string("version"));
    // The inventory is the configuration's, without its folder: that is the journal's own.
    const Members inventory = TRY(top.required_object("inventory"));
    journal.inventory = TRY(config::decode_inventory(inventory));
    journal.inventory.target_dir = journal.extension_dir;

    const Value* steps = TRY(top.required_array("steps"));
    for (const Value& value : *steps) {
        const Members step = TRY(Members::of(document, value));
        const auto kind_text = TRY(step.required_string("kind"));
        const auto kind = kind_of(kind_text);
        if (!kind) return core::fail("passo desconhecido: " + kind_text);
        journal.paths.push_back(TRY(step.required_string("path")));
        const auto snapshot = TRY(step.optional_string("snapshot"));
        JournalEntry entry{*kind, journal.paths.back(), std::nullopt, TRY(step.optional_string("snapshot_sha256"))};
        if (snapshot) {
            // Snapshots are numbered as the transaction numbers them; any other name could
            // lead out of their folder.
            const auto number = snapshot_number(*snapshot);
            if (!number) return core::fail("snapshot desconhecido: " + *snapshot);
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
    const std::string failed = i18n::context(i18n::Context::could_not_save, core::display(file));
    const auto extension_dir = core::utf8_of(journal.extension_dir);
    if (!extension_dir) return core::fail(core::Error("path contains invalid UTF-8 characters").with_context(failed));
    // Written as it is dumped: held whole, the text of a 15,000-file journal stood beside
    // its value, 11 MiB more at the update's peak with the string it grew from. A step's path that is not UTF-8 has no JSON form and fails the
    // writing, which leaves the file as it was.
    const Value document = encode_journal(journal, *extension_dir);
    return core::with_context(
        files.write_durably_with(file, [&](const platform::ContentSink& sink) { return core::json::write(document, 1, sink); }),
        failed);
}

core::Result<JournalFile> read_journal(const fs::path& file, FileSystem& files)
{
    const std::string unreadable = i18n::context(i18n::Context::could_not_read, core::display(file));
    const std::string text = TRY(core::with_context(files.read_file(file), unreadable));
    return core::with_context(decode_journal(text), unreadable);
}

} // namespace installer::transaction
