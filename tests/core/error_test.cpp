#include "core/error.hpp"

#include <gtest/gtest.h>

namespace {

using core::Error;

TEST(Error, ContextGoesInFrontOfTheChain)
{
    const Error error = Error("No such file or directory (os error 2)")
                            .with_context("nao foi possivel ler /x/manifest.json")
                            .with_context("falha ao preparar");
    EXPECT_EQ(error.outermost(), "falha ao preparar");
    EXPECT_EQ(error.messages().back(), "No such file or directory (os error 2)");
    EXPECT_EQ(core::failure_text(error),
              "falha ao preparar: nao foi possivel ler /x/manifest.json: No such file or "
              "directory (os error 2)");
}

TEST(Error, FailureTextSkipsExactRepeatsAnywhereEarlier)
{
    struct Case {
        std::vector<std::string> chain; // outermost first
        std::string text;
    };
    const Case cases[] = {
        {{"a"}, "a"},
        {{"a", "a"}, "a"},
        {{"a", "b", "a"}, "a: b"},
        {{"a", "b", "b", "c", "a", "c"}, "a: b: c"},
        // Only exact repeats go: a message that merely contains another stays.
        {{"timeout", "operation timeout"}, "timeout: operation timeout"},
        {{"", "x", ""}, ": x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.chain));
        Error error(c.chain.back());
        for (auto it = c.chain.rbegin() + 1; it != c.chain.rend(); ++it)
            error = std::move(error).with_context(*it);
        EXPECT_EQ(core::failure_text(error), c.text);
    }
}

TEST(Error, WithContextOnResultsLeavesSuccessAlone)
{
    core::Result<int> ok = 7;
    EXPECT_EQ(core::with_context(ok, "never shown").value(), 7);

    core::Result<int> failed = core::fail("cause");
    const auto wrapped = core::with_context(failed, "context");
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(core::failure_text(wrapped.error()), "context: cause");
}

} // namespace
