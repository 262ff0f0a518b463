/*
 * Pins down the text format of the configuration record and how that record is read from and saved
 * to disk. The format tests work on strings: they encode records, decode texts and compare the
 * outcome with fixed literals or with a dump built separately through nlohmann::json. The file
 * tests run in a temporary folder and follow a save through to the bytes on disk, the state
 * reported on reading and the messages of a failure. Tests share nothing but constants and one
 * helper, so their order does not matter.
 */
#include "config/app_config.hpp"

#include "core/path_text.hpp"
#include "support/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace {

using config::AppConfig;
using config::ConfigFileState;
using config::ManagedFile;
using test_support::TempDir;

// Compared to the byte, so layout counts: two spaces of indent, null for an absent value, {} on
// one line for no files, and no newline after the last brace.
constexpr std::string_view k_default_text = R"({
  "language": "en",
  "extension_dir": null,
  "installed_version": null,
  "inventory": {
    "target_dir": null,
    "version": null,
    "files": {}
  }
})";

// In a raw string the doubled backslashes are JSON's own escapes; once decoded, the path has
// single ones, like the ordinary literal used to build the matching record.
constexpr std::string_view k_example_text = R"({
  "language": "pt-br",
  "extension_dir": "D:\\Extensions\\updater",
  "installed_version": "1.4.0",
  "inventory": {
    "target_dir": "D:\\Extensions\\updater",
    "version": "1.4.0",
    "files": {
      "manifest.json": {
        "sha256": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
        "size": 0
      }
    }
  }
})";

// Sixty-four lowercase hex digits, the form FileDigest takes as a digest. The digest test derives
// its near misses from it by changing case, length or the last character.
constexpr std::string_view k_empty_sha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(ConfigFormat, DefaultAndExampleRecordsAreWrittenByteForByte)
{
    EXPECT_EQ(config::encode_config(AppConfig{}).value(), k_default_text);

    AppConfig example;
    example.language = i18n::Language::PtBr;
    // On POSIX a backslash is an ordinary character in a path, so this Windows-style path gives
    // the same text on either platform.
    example.extension_dir = core::path_from_utf8("D:\\Extensions\\updater");
    example.installed_version = "1.4.0";
    example.inventory.target_dir = example.extension_dir;
    example.inventory.version = "1.4.0";
    example.inventory.files["manifest.json"] = ManagedFile{std::string(k_empty_sha), 0};
    EXPECT_EQ(config::encode_config(example).value(), k_example_text);

    // And both read back to the same record.
    EXPECT_EQ(config::decode_config(k_example_text).value(), example);
    // The nulls must come back as empty optionals, not as empty strings or paths, or the records
    // would differ.
    EXPECT_EQ(config::decode_config(k_default_text).value(), AppConfig{});
    // Notepad saves UTF-8 with a byte-order mark: the file is still ours. One, first.
    const std::string bom = "\xEF\xBB\xBF";
    EXPECT_EQ(config::decode_config(bom + std::string(k_example_text)).value(), example);
    // Only the first mark is taken off; the second stays in front of the brace and is not JSON.
    EXPECT_FALSE(config::decode_config(bom + bom + std::string(k_example_text)));
    // JSON allows a leading newline by itself, but it moves the mark away from the first byte,
    // where it no longer counts as one.
    EXPECT_FALSE(config::decode_config("\n" + bom + std::string(k_example_text)));
}

TEST(ConfigFormat, FilesAreOrderedByUtf8BytesAndTextsEscapedMinimally)
{
    AppConfig record;
    // Inserted out of order on purpose. By bytes, "M" (0x4D) comes before the lowercase letters,
    // "." (0x2E) before "/" (0x2F), and "é", which starts with 0xC3, after "z" (0x7A).
    for (const char* name : {"background.js", "a/b.js", "Manifest.json", "a.js", "é.js", "z.js"})
        record.inventory.files[name] = ManagedFile{"h", 1};
    // This is 2^64 - 1, the largest size the field can hold. Passing through a double or a signed
    // integer on the way would change its digits.
    record.inventory.files["huge.bin"] = ManagedFile{"h", 18446744073709551615ull};
    record.installed_version = "quote\" backslash\\ tab\t nl\n bell\x07 del\x7F é 日本";

    const std::string text = config::encode_config(record).value();
    std::vector<std::size_t> positions;
    // Listed in the expected order, so the positions found must ascend. The quotes keep a name
    // from matching inside a longer one.
    for (const char* name : {"\"Manifest.json\"", "\"a.js\"", "\"a/b.js\"", "\"background.js\"",
                             "\"huge.bin\"", "\"z.js\"", "\"é.js\""})
        positions.push_back(text.find(name));
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << text;
    // npos is the largest size_t, so a missing last name would still look sorted; this count
    // catches it.
    EXPECT_EQ(std::count(positions.begin(), positions.end(), std::string::npos), 0);

    EXPECT_NE(text.find(R"("installed_version": "quote\" backslash\\ tab\t nl\n bell\u0007 del)"
                        "\x7F é 日本\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"size\": 18446744073709551615"), std::string::npos);
    EXPECT_EQ(config::decode_config(text).value(), record);
}

// The text the library's own indented dump gives for a record, or its refusal of a text
// that is not UTF-8: what the configuration writer must match byte for byte.
std::string library_dump(const AppConfig& record)
{
    using Json = nlohmann::ordered_json;
    const auto text_or_null = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); };
    const auto path_or_null = [](const std::optional<std::filesystem::path>& path) {
        // The result of utf8_of is dereferenced unchecked, so records given to this helper need
        // paths that have a UTF-8 form.
        return path ? Json(*core::utf8_of(*path)) : Json(nullptr);
    };
    // A default-constructed Json is null; starting from an object makes a record without files
    // dump {} instead.
    Json files = Json::object();
    // Entries follow the iteration order of the record's own map, so this dump does not test the
    // sorting; the byte-order test above does.
    for (const auto& [name, file] : record.inventory.files) files[name] = Json{{"sha256", file.sha256.text()}, {"size", file.size}};
    Json inventory = Json::object();
    inventory["target_dir"] = path_or_null(record.inventory.target_dir);
    inventory["version"] = text_or_null(record.inventory.version);
    inventory["files"] = std::move(files);
    // ordered_json keeps members in the order they are added, so the assignments here and for the
    // inventory fix the order expected in the file.
    Json document = Json::object();
    document["language"] = std::string(i18n::code(record.language));
    document["extension_dir"] = path_or_null(record.extension_dir);
    document["installed_version"] = text_or_null(record.installed_version);
    document["inventory"] = std::move(inventory);
    try {
        // Passing false for ensure_ascii leaves non-ASCII characters raw, and the strict handler
        // throws type_error on bytes that are not UTF-8 instead of replacing them.
        return document.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::type_error&) {
        // The same wording encode_config reports, so one string comparison covers both success and
        // refusal.
        return "text contains invalid UTF-8 characters";
    }
}

TEST(ConfigFormat, WrittenTextIsTheLibrarysIndentedDump)
{
    std::string every_control;
    // Gathers U+0001 to U+001F, which JSON requires to be escaped. NUL is left out because the
    // loop starts at 1.
    for (char c = 1; c < 0x20; ++c) every_control += c;
    // The valid texts include characters of two, three and four bytes, ending with F4 8F BF BF,
    // which is U+10FFFF, the last code point. The refused F4 90 80 80 lies just past it.
    const std::string texts[] = {
        "",
        every_control + "\x7F \" \\ / plain",
        "\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
        // Not UTF-8: a broken pair, an encoded surrogate, an overlong form, beyond U+10FFFF,
        // a character cut short at the end.
        "\xC3\x28",
        "\xED\xA0\x80",
        "\xC0\xAF",
        "\xF4\x90\x80\x80",
        "ok \xE6\x97",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        AppConfig as_version;
        as_version.installed_version = text;
        // The prefix puts the tested bytes after a plain character, while installed_version has
        // them at the very start of the string.
        as_version.inventory.version = "v" + text;
        AppConfig as_name;
        as_name.language = i18n::Language::Ja;
        as_name.extension_dir = core::path_from_utf8("/ext");
        // Here the text goes through an object key and, below, through a digest that is not one,
        // so escaping and UTF-8 checks are tested there as well as in plain values. The "a" prefix
        // keeps the key apart from "b" and "c" even when the text is empty.
        as_name.inventory.files["a" + text] = ManagedFile{std::string(k_empty_sha), 0};
        as_name.inventory.files["b"] = ManagedFile{text, 18446744073709551615ull};
        as_name.inventory.files["c"] = ManagedFile{"", 1};
        for (const AppConfig& record : {as_version, as_name}) {
            const auto written = config::encode_config(record);
            EXPECT_EQ(written ? *written : core::failure_text(written.error()), library_dump(record));
        }
    }
}

TEST(ConfigFormat, ReadingIsStrictAboutShapeButIgnoresUnknownMembers)
{
    // A valid ending for many of the cases below, so that the member placed before it is the one
    // reason for refusal.
    const std::string inventory = R"("inventory": {"target_dir": null, "version": null, "files": {}})";
    struct Case {
        std::string name;
        std::string text;
    };
    // Shorter cases leave out members such as target_dir, which is allowed, as the accepted text
    // further down shows. The size 18446744073709551616 is 2^64, one more than the largest value
    // accepted above.
    const Case unreadable[] = {
        {"language in wrong case", R"({"language": "pt-BR", )" + inventory + "}"},
        {"unknown language", R"({"language": "de", )" + inventory + "}"},
        {"language null", R"({"language": null, )" + inventory + "}"},
        {"language not a string", R"({"language": 1, )" + inventory + "}"},
        {"no inventory", R"({"language": "en"})"},
        {"no files", R"({"inventory": {"version": null}})"},
        {"files not an object", R"({"inventory": {"files": []}})"},
        {"no sha256", R"({"inventory": {"files": {"a": {"size": 1}}}})"},
        {"no size", R"({"inventory": {"files": {"a": {"sha256": "x"}}}})"},
        {"negative size", R"({"inventory": {"files": {"a": {"sha256": "x", "size": -1}}}})"},
        {"fractional size", R"({"inventory": {"files": {"a": {"sha256": "x", "size": 1.5}}}})"},
        {"size beyond 64 bits", R"({"inventory": {"files": {"a": {"sha256": "x", "size": 18446744073709551616}}}})"},
        {"size as text", R"({"inventory": {"files": {"a": {"sha256": "x", "size": "1"}}}})"},
        {"sha256 not a string", R"({"inventory": {"files": {"a": {"sha256": 1, "size": 1}}}})"},
        {"directory not a string", R"({"extension_dir": 5, )" + inventory + "}"},
        {"version not a string", R"({"installed_version": true, )" + inventory + "}"},
        {"repeated top-level member", R"({"language": "en", "language": "en", )" + inventory + "}"},
        {"repeated unknown top-level member", R"({"x": 1, "x": 1, )" + inventory + "}"},
        {"repeated inventory member", R"({"inventory": {"version": null, "version": null, "files": {}}})"},
        {"repeated file entry member", R"({"inventory": {"files": {"a": {"sha256": "x", "size": 1, "size": 1}}}})"},
        {"text after the value", R"({"inventory": {"files": {}}} x)"},
        {"two values", R"({"inventory": {"files": {}}} {})"},
        {"not JSON", "language=en"},
        {"top level not an object", R"([{"inventory": {"files": {}}}])"},
        {"invalid UTF-8", "{\"installed_version\": \"\xC3\x28\", " + inventory + "}"},
        {"empty", ""},
    };
    for (const Case& c : unreadable) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(config::decode_config(c.text));
    }

    // Unknown members anywhere are ignored, as are repeats inside members nobody reads.
    const auto loaded = config::decode_config(
        R"({"theme": {"x": 1, "x": 2}, "installed_version": "1.2", "inventory": {"extra": [], "files": {"a": {"sha256": "x", "size": 3, "mtime": 5}}}})");
    ASSERT_TRUE(loaded) << core::failure_text(loaded.error());
    EXPECT_EQ(loaded->language, i18n::Language::En);
    EXPECT_EQ(loaded->installed_version, "1.2");
    EXPECT_EQ(loaded->inventory.files.at("a"), (ManagedFile{"x", 3}));
    // Unknown members are dropped on reading, so saving a loaded record does not write them back.
    EXPECT_EQ(config::encode_config(*loaded)->find("theme"), std::string::npos);

    // The same path twice in "files" keeps the last entry.
    const auto repeated = config::decode_config(
        R"({"inventory": {"files": {"a": {"sha256": "old", "size": 1}, "a": {"sha256": "new", "size": 2}}}})");
    ASSERT_TRUE(repeated);
    // Repeats are tolerated for paths, which are data, but refused for the record's own members,
    // as in the cases above.
    EXPECT_EQ(repeated->inventory.files.at("a"), (ManagedFile{"new", 2}));
}

// Digests are held as bytes; any other text the file holds comes back exactly as written
// and matches no digest, whatever it resembles.
TEST(ConfigFormat, DigestTextsComeBackAsWritten)
{
    const std::string lower(k_empty_sha);
    std::string upper = lower;
    // toupper is undefined for negative values, which a plain char may hold, hence the cast to
    // unsigned char first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string text;
        bool is_digest;
    };
    // A digest is exactly 64 lowercase hex digits; 63, 65 or a "g" at the end make it plain text.
    // Upper case counts as text too, since the decoded bytes could not tell which case was
    // written.
    const std::vector<Case> cases = {
        {lower, true},
        {std::string(64, '0'), true},
        {upper, false},
        {lower.substr(1), false},
        {lower + "0", false},
        {lower.substr(0, 63) + "g", false},
        {"", false},
        {"x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const config::FileDigest digest(c.text);
        EXPECT_EQ(digest.is_digest(), c.is_digest);
        EXPECT_EQ(digest.text(), c.text);
        EXPECT_TRUE(digest == c.text);
        // Equality follows the exact text: the uppercase spelling of the same digest does not
        // equal the lowercase one.
        EXPECT_EQ(digest == lower, c.text == lower);
        EXPECT_EQ(digest == config::FileDigest(lower), c.text == lower);
        const config::FileDigest copy = digest;
        EXPECT_EQ(copy, digest);

        AppConfig record;
        record.inventory.files["a"] = ManagedFile{c.text, 1};
        const auto loaded = config::decode_config(config::encode_config(record).value());
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->inventory.files.at("a").sha256.text(), c.text);
    }
}

// A change to a copy of an inventory stays in that copy.
TEST(ConfigFormat, InventoryCopiesChangeApart)
{
    config::ManagedInventory first;
    first.files["a"] = ManagedFile{std::string(k_empty_sha), 1};
    config::ManagedInventory second = first;
    second.files["b"] = ManagedFile{"x", 2};
    // If the copies shared their entries, this write through second would show up in first as
    // well.
    second.files["a"].size = 5;
    EXPECT_EQ(first.files.size(), 1u);
    EXPECT_EQ(first.files.at("a").size, 1u);
    EXPECT_EQ(second.files.size(), 2u);
    EXPECT_EQ(second.files.at("a").size, 5u);
    EXPECT_NE(first, second);
    config::ManagedInventory third = second;
    EXPECT_EQ(third, second);
}

// An absent language falls back to English without losing the other values, whereas a null or
// unknown one makes the whole text unreadable.
TEST(ConfigFormat, MissingLanguageKeepsTheRest)
{
    const auto loaded = config::decode_config(
        R"({"extension_dir": "/ext", "installed_version": "1.0.0", "inventory": {"target_dir": "/ext", "version": "1.0.0", "files": {"m.json": {"sha256": "x", "size": 2}}}})");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->language, i18n::Language::En);
    EXPECT_EQ(loaded->extension_dir, core::path_from_utf8("/ext"));
    EXPECT_EQ(loaded->installed_version, "1.0.0");
    EXPECT_EQ(loaded->inventory.target_dir, core::path_from_utf8("/ext"));
    EXPECT_EQ(loaded->inventory.files.size(), 1u);
}

TEST(ConfigFile, FirstSaveCreatesTheFolderAndTheDefaultFile)
{
    TempDir dir;
    // Three of these folder levels do not exist yet, so the first save has to create them.
    const auto file = dir / "Quorvel" / "VeltranoExtensionUpdater" / "config" / "config.json";
    const auto first = config::read_config_file(file);
    EXPECT_EQ(first.state, ConfigFileState::Missing);
    EXPECT_EQ(first.config, AppConfig{});

    ASSERT_TRUE(config::save_config(first.config, file));
    EXPECT_EQ(test_support::read_file(file), k_default_text);

    AppConfig changed;
    changed.language = i18n::Language::Ja;
    changed.extension_dir = dir / "ext";
    // Unlike the first save, this one has to replace a file that already exists.
    ASSERT_TRUE(config::save_config(changed, file));
    const auto again = config::read_config_file(file);
    EXPECT_EQ(again.state, ConfigFileState::Loaded);
    EXPECT_EQ(again.config, changed);
    EXPECT_EQ(config::load_config(file), changed);
}

TEST(ConfigFile, UnusableFilesGiveDefaultsAndCanBeKeptAside)
{
    TempDir dir;
    const auto file = dir / "config.json";
    // Well-formed JSON with an unknown language: a refused value makes the file Unreadable just as
    // broken syntax would.
    test_support::write_file(file, R"({"language": "de", "inventory": {"files": {}}})");
    const auto loaded = config::read_config_file(file);
    // The defaults returned look the same as for a missing file. The state is what tells a caller
    // that there is content a save would overwrite.
    EXPECT_EQ(loaded.state, ConfigFileState::Unreadable);
    EXPECT_EQ(loaded.config, AppConfig{});

    const auto aside = config::keep_unreadable_config_aside(file);
    ASSERT_TRUE(aside) << core::failure_text(aside.error());
    EXPECT_EQ(aside->parent_path(), dir.path());
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the name open.
    EXPECT_EQ(aside->filename().u8string().rfind(u8"config.json.unreadable-", 0), 0u);
    EXPECT_EQ(test_support::read_file(*aside), R"({"language": "de", "inventory": {"files": {}}})");
    EXPECT_FALSE(std::filesystem::exists(file));

    // A folder where the file should be is unreadable too, not missing.
    std::filesystem::create_directory(file);
    EXPECT_EQ(config::read_config_file(file).state, ConfigFileState::Unreadable);
}

TEST(ConfigFile, SaveFailuresCarryTheirContext)
{
    TempDir dir;
    // The config folder cannot be created where a file stands.
    test_support::write_file(dir / "blocker", "x");
    const auto blocked = config::save_config(AppConfig{}, dir / "blocker" / "config" / "config.json");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().outermost(),
              "nao foi possivel criar " + core::display(dir / "blocker" / "config"));
    // Beneath the context there must be at least one more message with the cause. Its wording is
    // not compared.
    EXPECT_GE(blocked.error().messages().size(), 2u);

    // The file cannot be replaced where a folder stands.
    std::filesystem::create_directories(dir / "cfg" / "config.json" / "inner");
    // The parent folder exists this time, so the failure comes from putting the file in place and
    // carries the saving context instead of the folder one.
    const auto unwritable = config::save_config(AppConfig{}, dir / "cfg" / "config.json");
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().outermost(),
              "nao foi possivel salvar " + core::display(dir / "cfg" / "config.json"));

    // A path with no UTF-8 form cannot be recorded.
    AppConfig bad_path;
    // Windows paths hold UTF-16 units, so a lone surrogate has no UTF-8 form; elsewhere they hold
    // bytes, and 0xFF does not occur in UTF-8. Outside a template both branches are compiled, so
    // each must build on either platform.
    if constexpr (std::is_same_v<std::filesystem::path::value_type, wchar_t>)
        bad_path.inventory.target_dir = std::filesystem::path(std::wstring{L'C', L':', wchar_t(0xD800)});
    else
        bad_path.inventory.target_dir = std::filesystem::path(std::string("/ext\xFF"));
    const auto invalid = config::save_config(bad_path, dir / "ok" / "config.json");
    ASSERT_FALSE(invalid);
    // This error arrives without the saving context, unlike the refused file name below.
    EXPECT_EQ(core::failure_text(invalid.error()), "path contains invalid UTF-8 characters");
    EXPECT_FALSE(std::filesystem::exists(dir / "ok" / "config.json"));

    // A file name that is not UTF-8 is found only as the text goes out: the file keeps what
    // it held, and nothing is left beside it.
    const auto saved = dir / "saved" / "config.json";
    ASSERT_TRUE(config::save_config(AppConfig{}, saved));
    AppConfig bad_name;
    // The digests alone come to 128,000 bytes, and "zz" sorts after "file", so the bad name is met
    // only after a great deal of valid text.
    for (int i = 0; i < 2000; ++i) bad_name.inventory.files["file" + std::to_string(i)] = ManagedFile{std::string(k_empty_sha), 1};
    bad_name.inventory.files["zz\xFF"] = ManagedFile{std::string(k_empty_sha), 1};
    const auto refused = config::save_config(bad_name, saved);
    ASSERT_FALSE(refused);
    EXPECT_EQ(core::failure_text(refused.error()),
              "nao foi possivel salvar " + core::display(saved) + ": text contains invalid UTF-8 characters");
    EXPECT_EQ(test_support::read_file(saved), k_default_text);
    // The one entry is config.json itself; a leftover partial file would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(saved.parent_path()), {}), 1);
}

TEST(ConfigPaths, ComposeTheProductFolders)
{
    // The root folder depends on the machine, so the test checks only the parts of the paths that
    // the program adds.
    const auto paths = config::locate_data_paths();
    ASSERT_TRUE(paths) << core::failure_text(paths.error());
    EXPECT_EQ(paths->config_file.filename(), "config.json");
    EXPECT_EQ(paths->backups_dir.filename(), "backups");
    const std::string config_text = core::display(paths->config_file);
    EXPECT_NE(config_text.find("Quorvel"), std::string::npos);
    EXPECT_NE(config_text.find("VeltranoExtensionUpdater"), std::string::npos);
#ifdef _WIN32
    // On Windows, config and data are siblings: config/config.json and data/backups hang from the
    // same folder. Other platforms are not held to this layout.
    EXPECT_EQ(paths->config_file.parent_path().filename(), "config");
    EXPECT_EQ(paths->backups_dir.parent_path().filename(), "data");
    EXPECT_EQ(paths->config_file.parent_path().parent_path(),
              paths->backups_dir.parent_path().parent_path());
#endif
}

} // namespace
