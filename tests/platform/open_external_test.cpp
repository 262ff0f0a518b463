#include "platform/open_external.hpp"

#include <gtest/gtest.h>

namespace {

TEST(OpenExternal, OnlyHttpsAddressesWithAHostAreWebAddresses)
{
    struct Case {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        {"https://github.com/owner/repo/pull/12", true},
        {"HTTPS://Example.org", true},
        {"https://example.org:8443/a?b=c#d", true},
        {"https://user@example.org/", true},
        {"https://[::1]:443/", true},
        {"http://example.org/", false},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"https:", false},
        {"https://", false},
        {"https:///etc/passwd", false},
        {"https://?x", false},
        {"https://user@/x", false},
        {"https://:443/", false},
        {"https://example.org/a b", false},
        {"https://example.org/\"--new-window", false},
        {"https://example.org/\\..\\x", false},
        {"https://example.org/\n", false},
        {" https://example.org/", false},
        {"-https://example.org/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(platform::is_web_address(c.url), c.accepted);
    }
    EXPECT_TRUE(platform::is_web_address("https://e.org/" + std::string(2048 - 14, 'a')));
    EXPECT_FALSE(platform::is_web_address("https://e.org/" + std::string(2049 - 14, 'a')));
}

TEST(OpenExternal, RefusesWhatIsNotAWebAddressOrAFolder)
{
    const auto url = platform::open_url("file:///bin/sh");
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().outermost(), "endereco nao permitido: file:///bin/sh");

    const auto missing = platform::open_folder(std::filesystem::temp_directory_path() / "veu-no-such-folder-here");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().outermost().starts_with("nao e uma pasta: ")) << missing.error().outermost();
}

} // namespace
