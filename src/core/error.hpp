#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {

// A failure as a chain of plain messages: the outermost context first, the root cause
// last. Adding context puts a new message in front, so the chain reads like a sentence
// from what the program was doing down to what the system said.
class Error {
public:
    explicit Error(std::string message) { messages_.push_back(std::move(message)); }

    // Returns this error with `context` in front of its messages.
    [[nodiscard]] Error with_context(std::string context) &&
    {
        messages_.insert(messages_.begin(), std::move(context));
        return std::move(*this);
    }
    [[nodiscard]] Error with_context(std::string context) const&
    {
        return Error(*this).with_context(std::move(context));
    }

    // The outermost message: what the program was doing when it failed.
    [[nodiscard]] const std::string& outermost() const { return messages_.front(); }
    // Every message, outermost first. Never empty.
    [[nodiscard]] const std::vector<std::string>& messages() const { return messages_; }

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::vector<std::string> messages_;
};

template <typename T = void>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure from a function that yields a Result.
[[nodiscard]] inline std::unexpected<Error> fail(std::string message)
{
    return std::unexpected<Error>(Error(std::move(message)));
}
[[nodiscard]] inline std::unexpected<Error> fail(Error error)
{
    return std::unexpected<Error>(std::move(error));
}

// Passes a success through and puts `context` in front of a failure.
template <typename T>
[[nodiscard]] Result<T> with_context(Result<T> result, std::string context)
{
    if (!result) return fail(std::move(result.error()).with_context(std::move(context)));
    return result;
}

namespace detail {
// The value of a success, moved out; nothing for a Result<void>.
template <typename T>
T take_value(Result<T>& result)
{
    return std::move(*result);
}
inline void take_value(Result<void>&) {}
} // namespace detail

// The failure as one line: its messages outermost first, a message equal to one already
// taken skipped, joined with ": ". This is the only place a chain becomes text.
[[nodiscard]] std::string failure_text(const Error& error);

} // namespace core

// Evaluates `expr` (a core::Result), returns its failure from the enclosing function, and
// otherwise yields its value (nothing for a Result<void>). To add context to the failure,
// wrap the expression: TRY(core::with_context(read(path), i18n::context(i18n::Context::could_not_read, name))).
// A GNU statement expression, which g++, clang and MinGW all take.
#define TRY(expr)                                                                          \
    __extension__({                                                                        \
        auto veu_try_result_ = (expr);                                                     \
        if (!veu_try_result_) return ::core::fail(std::move(veu_try_result_.error()));     \
        ::core::detail::take_value(veu_try_result_);                                       \
    })

// TRY with `context` put in front of the failure. The context is evaluated only when the
// expression fails, so it costs nothing in a loop that reads or writes piece by piece.
#define TRY_CONTEXT(expr, context)                                                         \
    __extension__({                                                                        \
        auto veu_try_result_ = (expr);                                                     \
        if (!veu_try_result_)                                                              \
            return ::core::fail(std::move(veu_try_result_.error()).with_context(context)); \
        ::core::detail::take_value(veu_try_result_);                                       \
    })
