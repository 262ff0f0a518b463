/*
 * Checks how a failure is described and handed on. An Error is built from its cause and wrapped in
 * contexts, failure_text prints the chain from the outermost message down to the cause, and
 * core::with_context, TRY and TRY_CONTEXT carry the same chain through Result values. Small
 * functions that use the macros count the steps they reach, so the tests see both the outcome and
 * where a call stopped.
 */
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
    // An empty message is treated like any other: the last case prints the first one with its
    // separator, then drops the later one as a repeat.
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
        // with_context adds in front, so the chain is built from its last message back to its
        // first; back() needs every chain to hold at least one message.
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

namespace try_cases {

core::Result<int> half(int n)
{
    if (n % 2 != 0) return core::fail(std::to_string(n) + " is odd");
    return n / 2;
}

core::Result<void> check_even(int n)
{
    if (n % 2 != 0) return core::fail("odd");
    return {};
}

// Halves twice, counting the steps it reached, so a failure must stop the function at once.
core::Result<int> quarter(int n, int& steps)
{
    const int h = TRY(half(n));
    ++steps;
    // On a Result<void> TRY is used just for its early return. For n = 6, half gives 3, so this
    // returns "odd" with steps at 1.
    TRY(check_even(h));
    ++steps;
    return TRY(core::with_context(half(h), "while quartering"));
}

} // namespace try_cases

TEST(Error, TryYieldsTheValueOrReturnsTheFailureAtOnce)
{
    int steps = 0;
    EXPECT_EQ(try_cases::quarter(12, steps), 3);
    EXPECT_EQ(steps, 2);

    steps = 0;
    const auto odd = try_cases::quarter(7, steps);
    ASSERT_FALSE(odd);
    EXPECT_EQ(core::failure_text(odd.error()), "7 is odd");
    EXPECT_EQ(steps, 0);

    steps = 0;
    const auto odd_half = try_cases::quarter(6, steps);
    ASSERT_FALSE(odd_half);
    EXPECT_EQ(core::failure_text(odd_half.error()), "odd");
    EXPECT_EQ(steps, 1);
}

namespace try_context_cases {

core::Result<int> halve_counting(int n, int& contexts_made)
{
    // Counts its own runs, which shows whether TRY_CONTEXT evaluated its second argument; an
    // ordinary function argument would be evaluated on success too.
    const auto context = [&] {
        ++contexts_made;
        return std::string("while halving");
    };
    return TRY_CONTEXT(try_cases::half(n), context());
}

} // namespace try_context_cases

TEST(Error, TryContextMakesItsContextOnlyOnFailure)
{
    // Not reset between the two calls, so 1 at the end means that the failing call alone made the
    // context, and once.
    int made = 0;
    EXPECT_EQ(try_context_cases::halve_counting(8, made), 4);
    EXPECT_EQ(made, 0);
    const auto odd = try_context_cases::halve_counting(3, made);
    ASSERT_FALSE(odd);
    EXPECT_EQ(core::failure_text(odd.error()), "while halving: 3 is odd");
    EXPECT_EQ(made, 1);
}
