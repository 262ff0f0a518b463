/*
 * Checks how a manifest.json yields a version, an optional name and the grants an extension asks
 * for. Texts go either straight to the decode functions or through a file in a temporary folder,
 * whose path the read functions take in place of the file's own. A failed read_manifest is checked
 * for its chain of messages, a failed grants read just for having no result. The comparison test
 * decodes two manifests and passes both to new_grants, old one first.
 */
#include "config/manifest.hpp"

#include "core/path_text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

using test_support::TempDir;

TEST(Manifest, ReadsTheVersionAsWritten)
{
    TempDir dir;
    test_support::write_file(dir / "manifest.json",
                             R"({"manifest_version": 3, "name": "X", "name": "Y", "version": " 1.2 "})");
    const auto manifest = config::read_manifest(dir.path());
    ASSERT_TRUE(manifest) << core::failure_text(manifest.error());
    // The spaces around the version must survive; trimming them would no longer report what the
    // publisher wrote.
    EXPECT_EQ(manifest->version, " 1.2 ");
    // A repeated name tells nothing about which extension this is.
    EXPECT_EQ(manifest->name, std::nullopt);
}

// A publisher's editor may save the manifest with a byte-order mark: its version and grants
// are read as without one. Only one, and only first.
TEST(Manifest, AByteOrderMarkIsTaken)
{
    const std::string text = "\xEF\xBB\xBF{\"version\": \"2.0\", \"permissions\": [\"tabs\"]}";
    TempDir dir;
    test_support::write_file(dir / "manifest.json", text);
    const auto manifest = config::read_manifest(dir.path());
    ASSERT_TRUE(manifest) << core::failure_text(manifest.error());
    EXPECT_EQ(manifest->version, "2.0");
    const auto grants = config::read_manifest_grants(dir.path());
    ASSERT_TRUE(grants);
    EXPECT_EQ(grants->permissions, std::vector<std::string>{"tabs"});
    // The text already starts with one mark, so this adds a second, which is left in front of the
    // JSON and makes it invalid.
    EXPECT_FALSE(config::decode_manifest("\xEF\xBB\xBF" + text));
    EXPECT_FALSE(config::decode_manifest(" " + text));
}

TEST(Manifest, TheNameIsReadWhenItIsAText)
{
    // A missing or non-text name leaves the manifest valid with no name, unlike the version, which
    // is required. The __MSG_ placeholder is returned as it stands, not resolved to a localized
    // name.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"({"name": "Veltrano", "version": "1.0"})", "Veltrano"},
        {R"({"name": "__MSG_appName__", "version": "1.0"})", "__MSG_appName__"},
        {R"({"version": "1.0"})", std::nullopt},
        {R"({"name": 7, "version": "1.0"})", std::nullopt},
        {R"({"name": null, "version": "1.0"})", std::nullopt},
    };
    for (const auto& [text, name] : cases) {
        SCOPED_TRACE(text);
        const auto manifest = config::decode_manifest(text);
        ASSERT_TRUE(manifest) << core::failure_text(manifest.error());
        EXPECT_EQ(manifest->name, name);
    }
}

TEST(Manifest, InvalidContentIsReportedWithThePath)
{
    // The first three cases are sound JSON whose version is not a string, is absent or is
    // repeated. A repeated name is merely dropped, but a repeated version refuses the whole
    // manifest.
    const std::string cases[] = {
        R"({"version": 2})",
        R"({"name": "x"})",
        R"({"version": "1.0", "version": "1.0"})",
        R"({"version": "1.0"} trailing)",
        R"(["version"])",
        "not json",
    };
    TempDir dir;
    const std::string context = "manifest invalido em " + core::display(dir / "manifest.json");
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        test_support::write_file(dir / "manifest.json", text);
        const auto manifest = config::read_manifest(dir.path());
        ASSERT_FALSE(manifest);
        EXPECT_EQ(manifest.error().outermost(), context);
        // Exactly two messages: the context with the path, and the cause beneath it.
        EXPECT_EQ(manifest.error().messages().size(), 2u);
    }
}

TEST(Manifest, UnreadableFileIsReportedWithThePath)
{
    TempDir dir;
    const std::string context = "nao foi possivel ler " + core::display(dir / "manifest.json");
    const auto missing = config::read_manifest(dir.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().outermost(), context);
    EXPECT_EQ(missing.error().messages().size(), 2u);

    // The byte 0xFF cannot occur in UTF-8. Such a file gets the same context as a missing one, not
    // the invalid-manifest context used for bad JSON.
    test_support::write_file(dir / "manifest.json", "{\"version\": \"1.0\xFF\"}");
    const auto not_utf8 = config::read_manifest(dir.path());
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().outermost(), context);
}

TEST(ManifestGrants, ListsWhatTheNewManifestAsksForThatTheOldOneDidNot)
{
    struct Case {
        const char* what;
        const char* previous;
        const char* updated;
        std::vector<std::string> added;
    };
    const Case cases[] = {
        {"nothing new", R"({"permissions": ["storage", "tabs"]})", R"({"permissions": ["tabs", "storage"]})", {}},
        {"the usual warning", R"({"permissions": ["storage"]})",
         R"({"permissions": ["storage", "tabs"], "host_permissions": ["<all_urls>"]})", {"tabs", "<all_urls>"}},
        {"a permission dropped is no news", R"({"permissions": ["storage", "tabs"]})", R"({"permissions": ["storage"]})",
         {}},
        {"hosts moved from permissions to host_permissions",
         R"({"manifest_version": 2, "permissions": ["tabs", "https://example.com/*"]})",
         R"({"manifest_version": 3, "permissions": ["tabs"], "host_permissions": ["https://example.com/*"]})", {}},
        {"content scripts on new pages",
         R"({"content_scripts": [{"matches": ["https://a.example/*"], "js": ["a.js"]}]})",
         R"({"content_scripts": [{"matches": ["https://a.example/*"]}, {"matches": ["https://b.example/*", "<all_urls>"]}]})",
         {"https://b.example/*", "<all_urls>"}},
        {"a page named twice is listed once", R"({})",
         R"({"host_permissions": ["<all_urls>"], "content_scripts": [{"matches": ["<all_urls>"]}, {"matches": ["<all_urls>"]}]})",
         {"<all_urls>"}},
        {"case matters, as in the browser", R"({"permissions": ["tabs"]})", R"({"permissions": ["Tabs"]})", {"Tabs"}},
        {"odd shapes are passed over", R"({"permissions": "tabs"})",
         R"({"permissions": ["tabs", 7, {"x": 1}, null], "content_scripts": {"matches": ["<all_urls>"]}, "host_permissions": [["x"]]})",
         {"tabs"}},
        {"not an object", R"([])", R"({"permissions": ["cookies"]})", {"cookies"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto previous = config::decode_manifest_grants(c.previous);
        const auto updated = config::decode_manifest_grants(c.updated);
        // Both must decode, even the case whose old manifest is an array: it counts as asking for
        // nothing, so "cookies" in the new one is reported as new.
        ASSERT_TRUE(previous && updated);
        // These are vectors, so the order of the additions is checked along with their content.
        EXPECT_EQ(config::new_grants(*previous, *updated), c.added);
    }
    // Odd shapes are passed over, but text that is not complete JSON gives no result at all.
    EXPECT_FALSE(config::decode_manifest_grants("{\"permissions\": [").has_value());
}

TEST(ManifestGrants, ReadFromAFolderOrNothing)
{
    TempDir dir;
    // The folder is still empty here, so a missing manifest gives no result.
    EXPECT_FALSE(config::read_manifest_grants(dir.path()));
    test_support::write_file(dir / "manifest.json", "\xff\xfe{}");
    EXPECT_FALSE(config::read_manifest_grants(dir.path()));
    test_support::write_file(dir / "manifest.json", R"({"version": "1.0", "permissions": ["alarms"]})");
    const auto grants = config::read_manifest_grants(dir.path());
    ASSERT_TRUE(grants);
    EXPECT_EQ(grants->permissions, std::vector<std::string>{"alarms"});
}

} // namespace
