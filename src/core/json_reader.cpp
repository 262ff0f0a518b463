#include "core/json_reader.hpp"

#include "core/unicode.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace core::json {

std::string where(Position position)
{
    return " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

namespace {

// The text is addressed by 32-bit offsets on the tape.
constexpr std::size_t k_max_text = 0xFFFFFFF0;

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hexadecimal digits at `at`, or -1.
long hex4(const char* at)
{
    long value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_value(at[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The text between the quotes of a string the reader accepted, unescaped.
std::string unescape(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        const std::size_t slash = raw.find('\\', i);
        if (slash == std::string_view::npos) {
            out.append(raw.substr(i));
            break;
        }
        out.append(raw.substr(i, slash - i));
        const char c = raw[slash + 1];
        i = slash + 2;
        switch (c) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            auto code = static_cast<std::uint32_t>(hex4(raw.data() + i));
            i += 4;
            if (code >= 0xD800 && code <= 0xDBFF) {
                // The reader checked that the low half follows.
                const auto low = static_cast<std::uint32_t>(hex4(raw.data() + i + 2));
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
            }
            append_utf8(out, static_cast<char32_t>(code));
            break;
        }
        default: out += c; break; // '"', '\\' and '/'
        }
    }
    return out;
}

// Where, from `at` on, the first character of a string that needs a closer look stands: a
// quote, a backslash, a control character or the start of a multi-byte character. Sixteen
// bytes at a time with SSE2 (every x86-64 has it), else eight in a 64-bit word; the rest
// byte by byte.
std::size_t skip_plain(const char* text, std::size_t at, std::size_t size)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (at + 16 <= size) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
        // Signed, a byte from 0x80 up is below 0x20 too: one comparison finds both.
        const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                             _mm_cmplt_epi8(bytes, space));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
        if (mask != 0) return at + static_cast<std::size_t>(std::countr_zero(mask));
        at += 16;
    }
#else
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        const auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
        while (at + 8 <= size) {
            std::uint64_t bytes;
            std::memcpy(&bytes, text + at, 8);
            // A borrow can mark a byte above a marked one, never below: the lowest mark is true.
            const std::uint64_t marks = has_zero(bytes ^ (ones * '"')) | has_zero(bytes ^ (ones * '\\')) |
                                        ((bytes - ones * 0x20) & ~bytes & highs) | (bytes & highs);
            if (marks != 0) return at + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
            at += 8;
        }
    }
#endif
    while (at < size) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++at;
    }
    return at;
}

// One bit of 64 for a name's outline (length, first and last character): names whose bits
// differ cannot be equal.
std::uint64_t outline_bit(std::string_view name)
{
    const std::uint32_t outline = name.empty() ? 0
                                               : (static_cast<std::uint32_t>(name.size()) << 16) |
                                                     (std::uint32_t{static_cast<unsigned char>(name.front())} << 8) |
                                                     static_cast<unsigned char>(name.back());
    return std::uint64_t{1} << ((outline * 0x9E3779B1u) >> 26);
}

// A number as the reader accepted it, as the nearest double (strtod: from_chars refuses
// what is too small as well as what is too large).
double to_double(std::string_view number)
{
    char buffer[64];
    if (number.size() < sizeof buffer) {
        std::memcpy(buffer, number.data(), number.size());
        buffer[number.size()] = '\0';
        return std::strtod(buffer, nullptr);
    }
    const std::string copy(number);
    return std::strtod(copy.c_str(), nullptr);
}

} // namespace

namespace {

// A member name as the reader met it, kept to name a container nested too deep: where it
// stands in the text, or (for a text read in parts, whose start goes) in the reader's copy.
struct NameSpan {
    std::size_t start = 0;
    std::size_t end = 0; // 0: no name
    bool escaped = false;
    bool copied = false;
};

// The one pass over the text: checks it and hands each value to a Sink (the tape of a
// Document, or a Handler) as it is met. It can also read a text that arrives in parts (a
// Sink that is k_arriving): told that more is to come, it stops before a token that the
// text so far cuts short, and goes on from there once it is given the longer text. Its text
// is then a piece of the whole that starts at `origin`; the piece may lose what lies before
// needed_from(), and the sink is told offsets in the whole text.
template <class Sink>
class Reader {
public:
    Reader(std::string_view text, Sink& sink, const Origin* origin = nullptr) : text_(text), sink_(sink), origin_(origin) {}

    // Reads on from where it stopped. With `complete` false the text may go on: the reader
    // then stops (without fault) where it runs out, and done() says whether it finished.
    Result<> run(bool complete = true);
    [[nodiscard]] bool done() const { return done_; }
    // The text to go on in: the same text, longer and perhaps elsewhere in memory; read in
    // parts, the piece from what drop() left of the last one on.
    void extend(std::string_view text) { text_ = text; }
    // Where in its piece of the text the reader still needs what follows: the token it
    // stopped before, or the name of a member whose value has not begun.
    [[nodiscard]] std::size_t needed_from() const { return name_pending_ ? last_name_.start : at_; }
    // The piece lost its first `dropped` bytes (and its origin moved by as many).
    void drop(std::size_t dropped)
    {
        at_ -= dropped;
        if (name_pending_) {
            last_name_.start -= dropped;
            last_name_.end -= dropped;
        }
    }

private:
    // What the text must hold next.
    enum class Due : std::uint8_t {
        Value,
        FirstElement, // just after '[': a value or ']'
        FirstName,    // just after '{': a member name or '}'
        Name,         // after ',' in an object
        Colon,        // after a member name
        AfterValue,   // ',', the container's end, or (at the top) the end of the text
    };
    struct Frame {
        bool object;
        std::size_t start; // where it opened, in the whole text
        NameSpan member;   // the name this container is the value of, if any
    };

    // Offsets in the whole text, for the sink.
    [[nodiscard]] std::size_t whole(std::size_t at) const
    {
        if constexpr (k_may_stop) return origin_->offset + at;
        return at;
    }
    [[nodiscard]] Position position_at(std::size_t consumed) const
    {
        if constexpr (k_may_stop) return position_in(text_, consumed, *origin_);
        return position_in(text_, consumed);
    }
    // A string, number or literal from `start` up to at_ (a value, not a name).
    void scalar(Kind kind, std::size_t start, bool escaped)
    {
        if constexpr (k_may_stop) name_pending_ = false;
        sink_.scalar(kind, whole(start), whole(at_), escaped);
    }

    [[nodiscard]] std::unexpected<Error> syntax(std::size_t at, const std::string& what) const
    {
        const Position position = position_at(std::min(at + 1, text_.size()));
        return fail("parse error at line " + std::to_string(position.line) + ", column " +
                    std::to_string(position.column) + ": " + what);
    }
    [[nodiscard]] std::unexpected<Error> unexpected(std::size_t at, const std::string& expected) const
    {
        if (at >= text_.size()) return syntax(at, "unexpected end of input; expected " + expected);
        const char c = text_[at];
        const std::string shown = c >= 0x20 && c < 0x7F ? std::string("'") + c + "'" : "a character outside JSON";
        return syntax(at, "unexpected " + shown + "; expected " + expected);
    }
    // Whether the text ran out where more of it may still come: the reader stops there.
    [[nodiscard]] bool starved()
    {
        if (!k_may_stop || complete_) return false;
        starved_ = true;
        return true;
    }

    void skip_space()
    {
        while (at_ < text_.size() && is_space(text_[at_])) ++at_;
    }

    Result<> string(bool is_name);
    Result<> number();
    Result<> literal();
    Result<> open(Kind kind);
    void close();

    // Only a reader of a text still arriving stops short; the checks for it cost a reader
    // of whole texts nothing.
    static constexpr bool k_may_stop = Sink::k_arriving;

    std::string_view text_;
    Sink& sink_;
    const Origin* origin_; // where text_ stands in the whole text (a text read in parts)
    std::size_t at_ = 0;
    Due due_ = Due::Value;
    bool complete_ = true;
    bool starved_ = false; // stopped where the text ran out, to go on when more comes
    bool done_ = false;
    std::vector<Frame> stack_;
    NameSpan last_name_; // in an object, the name of the member being read
    // Read in parts: last_name_ is still to be used by the value that follows it.
    bool name_pending_ = false;
    // Read in parts: the names of the open containers that are members' values, copied
    // (innermost last), as the text they stood in may be gone by the time one is needed.
    std::string copied_names_;
};

// The grammar as a loop with a label for each thing the text may hold next: after a token,
// control goes straight to what may follow it, as in a parser that only ever reads whole
// texts. `due_` records the label only where the reader stops for more text, and run()
// enters there when it goes on.
template <class Sink>
Result<> Reader<Sink>::run(bool complete)
{
    complete_ = complete;
    starved_ = false;
    const auto stop = [&](Due due) {
        due_ = due;
        return Result<>{};
    };
    // Whether the text ran out before what is due next, which more text may bring.
    const auto out = [&] { return k_may_stop && at_ >= text_.size() && !complete_; };
    if (done_) return {};
    switch (due_) {
    case Due::Value: goto value;
    case Due::FirstElement: goto first_element;
    case Due::FirstName: goto first_name;
    case Due::Name: goto name;
    case Due::Colon: goto colon;
    case Due::AfterValue: goto after_value;
    }

value:
    skip_space();
    if (out()) return stop(Due::Value);
    if (at_ >= text_.size()) return unexpected(at_, "a value");
    switch (text_[at_]) {
    case '{':
        if (auto opened = open(Kind::Object); !opened) return opened;
        goto first_name;
    case '[':
        if (auto opened = open(Kind::Array); !opened) return opened;
        goto first_element;
    case '"':
        if (auto read = string(false); !read) return read;
        break;
    case 't':
    case 'f':
    case 'n':
        if (auto read = literal(); !read) return read;
        break;
    default:
        if (text_[at_] != '-' && !is_digit(text_[at_])) return unexpected(at_, "a value");
        if (auto read = number(); !read) return read;
        break;
    }
    if (k_may_stop && starved_) return stop(Due::Value);
    goto after_value;

first_element:
    skip_space();
    if (out()) return stop(Due::FirstElement);
    if (at_ < text_.size() && text_[at_] == ']') {
        close();
        goto after_value;
    }
    goto value;

first_name:
    skip_space();
    if (out()) return stop(Due::FirstName);
    if (at_ < text_.size() && text_[at_] == '}') {
        close();
        goto after_value;
    }
    if (at_ >= text_.size() || text_[at_] != '"') return unexpected(at_, "a member name or '}'");
    goto name_text;

name:
    skip_space();
    if (out()) return stop(Due::Name);
    if (at_ >= text_.size() || text_[at_] != '"') return unexpected(at_, "a member name");
name_text:
    if (auto read = string(true); !read) return read;
    // Cut short, the name is read again from its quote, which either kind of name accepts.
    if (k_may_stop && starved_) return stop(Due::Name);

colon:
    skip_space();
    if (out()) return stop(Due::Colon);
    if (at_ >= text_.size() || text_[at_] != ':') return unexpected(at_, "':'");
    ++at_;
    goto value;

after_value:
    skip_space();
    if (stack_.empty()) {
        if (out()) return stop(Due::AfterValue);
        if (at_ != text_.size()) return unexpected(at_, "end of input");
        done_ = true;
        return {};
    }
    if (out()) return stop(Due::AfterValue);
    {
        const bool in_object = stack_.back().object;
        if (at_ < text_.size() && text_[at_] == (in_object ? '}' : ']')) {
            close();
            goto after_value;
        }
        if (at_ >= text_.size() || text_[at_] != ',') return unexpected(at_, in_object ? "',' or '}'" : "',' or ']'");
        ++at_;
        if (in_object) goto name;
    }
    goto value;
}

template <class Sink>
Result<> Reader<Sink>::open(Kind kind)
{
    // In an object, the name read last is that of the member this container is the value of.
    NameSpan member = !stack_.empty() && stack_.back().object ? last_name_ : NameSpan{};
    if (stack_.size() >= k_max_depth) {
        // The innermost member around the refused container names where it is.
        NameSpan named = member;
        for (auto frame = stack_.rbegin(); named.end == 0 && frame != stack_.rend(); ++frame) named = frame->member;
        std::string prefix;
        if (named.end != 0) {
            const Token name(named.copied ? std::string_view(copied_names_) : text_, Kind::String, named.start,
                             named.end, named.escaped);
            prefix = "member \"" + *name.string() + "\": ";
        }
        return fail(prefix + "nested deeper than " + std::to_string(k_max_depth) + " levels" +
                    where(position_at(at_ + 1)));
    }
    if constexpr (k_may_stop) {
        name_pending_ = false;
        if (member.end != 0) {
            const std::size_t copy = copied_names_.size();
            copied_names_.append(text_.substr(member.start, member.end - member.start));
            member = {copy, copied_names_.size(), member.escaped, true};
        }
    }
    sink_.open(kind, whole(at_));
    stack_.push_back({kind == Kind::Object, whole(at_), member});
    ++at_;
    return {};
}

template <class Sink>
void Reader<Sink>::close()
{
    const Frame frame = stack_.back();
    stack_.pop_back();
    ++at_;
    if constexpr (k_may_stop)
        if (frame.member.copied) copied_names_.resize(frame.member.start);
    sink_.close(frame.object ? Kind::Object : Kind::Array, frame.start, whole(at_));
}

template <class Sink>
Result<> Reader<Sink>::string(bool is_name)
{
    const std::size_t start = at_;
    const char* const text = text_.data();
    const std::size_t size = text_.size();
    std::size_t at = at_ + 1;
    bool escaped = false;
    for (;;) {
        at = skip_plain(text, at, size);
        if (at >= size) {
            if (starved()) return {};
            return syntax(size, "unexpected end of input; expected '\"' to end a string");
        }
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '"') break;
        if (c == '\\') {
            escaped = true;
            if (at + 1 >= size) {
                if (starved()) return {};
                return syntax(size, "unexpected end of input in an escape");
            }
            const char what = text[at + 1];
            if (what != 'u') {
                const bool known = what == '"' || what == '\\' || what == '/' || what == 'b' || what == 'f' ||
                                   what == 'n' || what == 'r' || what == 't';
                if (!known)
                    return syntax(at + 1, "invalid string: forbidden character after backslash");
                at += 2;
                continue;
            }
            if (at + 6 > size && starved()) return {};
            const long code = at + 6 <= size ? hex4(text + at + 2) : -1;
            if (code < 0) return syntax(std::min(at + 5, size), "invalid string: '\\u' must be followed by 4 hex digits");
            if (code >= 0xDC00 && code <= 0xDFFF)
                return syntax(at + 5, "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
            if (code >= 0xD800 && code <= 0xDBFF) {
                if (at + 12 > size && starved()) return {};
                const bool escape_follows = at + 8 <= size && text[at + 6] == '\\' && text[at + 7] == 'u';
                const long low = escape_follows && at + 12 <= size ? hex4(text + at + 8) : -1;
                if (low < 0xDC00 || low > 0xDFFF)
                    return syntax(escape_follows ? std::min(at + 11, size) : at + 5,
                                  "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
                at += 12;
            } else {
                at += 6;
            }
            continue;
        }
        if (c < 0x20) return syntax(at, "invalid string: control character must be escaped");
        if (c < 0x80) {
            ++at;
            continue;
        }
        // A character of two to four bytes, checked as UTF-8 allows: no overlong forms, no
        // surrogates, nothing above U+10FFFF.
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return syntax(at, "invalid string: ill-formed UTF-8 byte");
        }
        for (std::size_t i = 1; i < length; ++i) {
            if (at + i >= size) {
                if (starved()) return {};
                return syntax(size, "unexpected end of input in a UTF-8 character");
            }
            const auto next = static_cast<unsigned char>(text[at + i]);
            if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
                return syntax(at + i, "invalid string: ill-formed UTF-8 byte");
        }
        at += length;
    }
    at_ = at + 1;
    if (is_name) {
        last_name_ = {start, at_, escaped, false};
        if constexpr (k_may_stop) name_pending_ = true;
        sink_.name(whole(start), whole(at_), escaped);
    } else {
        scalar(Kind::String, start, escaped);
    }
    return {};
}

template <class Sink>
Result<> Reader<Sink>::number()
{
    const std::size_t start = at_;
    const char* const text = text_.data();
    const std::size_t size = text_.size();
    std::size_t at = at_;
    const bool negative = text[at] == '-';
    if (negative) ++at;
    // Where the text runs out within a number, more of it may follow.
    const auto cut = [&] { return at >= size && starved(); };
    const std::size_t digits_start = at;
    if (cut()) return {};
    if (at >= size || !is_digit(text[at])) return unexpected(at, "a digit");
    if (text[at] == '0') {
        ++at;
    } else {
        while (at < size && is_digit(text[at])) ++at;
    }
    const std::size_t digits_end = at;
    bool whole = true;
    if (at < size && text[at] == '.') {
        whole = false;
        ++at;
        if (cut()) return {};
        if (at >= size || !is_digit(text[at])) return unexpected(at, "a digit after '.'");
        while (at < size && is_digit(text[at])) ++at;
    }
    if (at < size && (text[at] == 'e' || text[at] == 'E')) {
        whole = false;
        ++at;
        if (at < size && (text[at] == '+' || text[at] == '-')) ++at;
        if (cut()) return {};
        if (at >= size || !is_digit(text[at])) return unexpected(at, "a digit in the exponent");
        while (at < size && is_digit(text[at])) ++at;
    }
    if (cut()) return {};
    Kind kind = Kind::Float;
    if (whole) {
        const std::size_t digits = digits_end - digits_start;
        const bool zero = digits == 1 && text[digits_start] == '0';
        if (!negative) {
            std::uint64_t value = 0;
            if (digits < 20 || std::from_chars(text + digits_start, text + digits_end, value).ec == std::errc())
                kind = Kind::Integer;
        } else if (zero) {
            kind = Kind::Integer;
        } else {
            std::int64_t value = 0;
            if (digits < 19 || std::from_chars(text + start, text + digits_end, value).ec == std::errc())
                kind = Kind::NegativeInteger;
        }
    }
    // A number too large for a double has no value to give: refused, not made infinite.
    if (kind == Kind::Float && !std::isfinite(to_double(text_.substr(start, at - start))))
        return syntax(at - 1, "number overflow parsing '" + std::string(text_.substr(start, std::min<std::size_t>(at - start, 40))) + "'");
    at_ = at;
    scalar(kind, start, false);
    return {};
}

template <class Sink>
Result<> Reader<Sink>::literal()
{
    static constexpr std::string_view words[] = {"true", "false", "null"};
    static constexpr Kind kinds[] = {Kind::True, Kind::False, Kind::Null};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string_view word = words[i];
        if (word[0] != text_[at_]) continue;
        for (std::size_t k = 1; k < word.size(); ++k) {
            if (at_ + k >= text_.size() && starved()) return {};
            if (at_ + k >= text_.size() || text_[at_ + k] != word[k])
                return syntax(std::min(at_ + k, text_.size()), "invalid literal; expected '" + std::string(word) + "'");
        }
        const std::size_t start = at_;
        at_ += word.size();
        scalar(kinds[i], start, false);
        return {};
    }
    return unexpected(at_, "a value");
}

} // namespace

// Fills a Document's tape as the reader meets the values, and finds each object's repeated
// names when it closes.
class TapeWriter {
public:
    static constexpr bool k_arriving = false;

    TapeWriter(std::string_view text, Document& document) : document_(document) { document.text_ = text; }

    // Once the text passed the checks made before reading it.
    void start()
    {
        // GitHub's answers and our files hold a value for every 10 to 15 bytes or so:
        // reserving about that many (pages never written cost nothing) saves copying the tape
        // as it grows.
        document_.entries_.reserve(document_.text_.size() / 8 + 4);
    }

    void scalar(Kind kind, std::size_t start, std::size_t end, bool escaped)
    {
        add(kind, start, end, escaped ? Document::k_escaped : 0);
    }
    void name(std::size_t start, std::size_t end, bool escaped)
    {
        const std::uint32_t entry = add(Kind::String, start, end, escaped ? Document::k_escaped : 0);
        if (escaped) {
            document_.entries_[entry].link = static_cast<std::uint32_t>(document_.names_.size());
            document_.names_.push_back(unescape(document_.text_.substr(start + 1, end - start - 2)));
        }
        keys_.push_back(entry);
    }
    void open(Kind kind, std::size_t start)
    {
        const std::uint32_t entry = add(kind, start, start + 1, 0);
        open_.push_back({entry, static_cast<std::uint32_t>(keys_.size())});
    }
    void close(Kind kind, std::size_t, std::size_t end)
    {
        const Open open = open_.back();
        open_.pop_back();
        Document::Entry& entry = document_.entries_[open.entry];
        entry.end = static_cast<std::uint32_t>(end);
        entry.link = static_cast<std::uint32_t>(document_.entries_.size());
        if (kind == Kind::Object) {
            find_repeats(open.entry, open.first_key);
            keys_.resize(open.first_key);
        }
    }
    // Once the whole text is read.
    void finish()
    {
        std::sort(document_.repeats_.begin(), document_.repeats_.end(),
                  [](const Document::Repeat& a, const Document::Repeat& b) {
                      return a.object != b.object ? a.object < b.object : a.key < b.key;
                  });
    }

private:
    struct Open {
        std::uint32_t entry;
        std::uint32_t first_key; // where this object's names start in keys_
    };

    std::uint32_t add(Kind kind, std::size_t start, std::size_t end, std::uint8_t flags)
    {
        const auto entry = static_cast<std::uint32_t>(document_.entries_.size());
        document_.entries_.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end), 0, kind, flags});
        return entry;
    }
    void find_repeats(std::uint32_t object, std::uint32_t first_key);

    Document& document_;
    std::vector<Open> open_;
    std::vector<std::uint32_t> keys_; // the names of the open objects, innermost last
};

// Marks every name of the object that occurs again later in it, and records each repeat.
void TapeWriter::find_repeats(std::uint32_t object, std::uint32_t first_key)
{
    const std::span<const std::uint32_t> keys(keys_.data() + first_key, keys_.size() - first_key);
    if (keys.size() < 2) return;
    auto& entries = document_.entries_;
    auto& repeats = document_.repeats_;
    if (keys.size() <= 16) {
        // A name is compared with the earlier ones only when one of them has the same
        // outline (length, first and last character), which one bit of a mask per outline
        // rules out for nearly every name of an ordinary object.
        std::string_view names[16];
        std::uint64_t seen = 0;
        for (std::size_t j = 0; j < keys.size(); ++j) {
            const std::string_view name = document_.name_of(keys[j]);
            names[j] = name;
            const std::uint64_t bit = outline_bit(name);
            const bool maybe_repeat = (seen & bit) != 0;
            seen |= bit;
            if (!maybe_repeat) continue;
            bool repeat = false;
            for (std::size_t i = 0; i < j; ++i) {
                if (names[i] != name) continue;
                entries[keys[i]].flags |= Document::k_replaced;
                repeat = true;
            }
            if (repeat) repeats.push_back({object, keys[j]});
        }
        return;
    }
    // Names written in order (as this program writes its own files) cannot repeat.
    bool ordered = true;
    for (std::size_t i = 1; ordered && i < keys.size(); ++i)
        ordered = document_.name_of(keys[i - 1]) < document_.name_of(keys[i]);
    if (ordered) return;
    struct Name {
        std::string_view text;
        std::uint32_t key;
    };
    std::vector<Name> names;
    names.reserve(keys.size());
    for (const std::uint32_t key : keys) names.push_back({document_.name_of(key), key});
    std::sort(names.begin(), names.end(),
              [](const Name& a, const Name& b) { return a.text != b.text ? a.text < b.text : a.key < b.key; });
    const std::size_t first_repeat = repeats.size();
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        if (names[i].text != names[i + 1].text) continue;
        entries[names[i].key].flags |= Document::k_replaced;
        repeats.push_back({object, names[i + 1].key});
    }
    std::sort(repeats.begin() + static_cast<std::ptrdiff_t>(first_repeat), repeats.end(),
              [](const Document::Repeat& a, const Document::Repeat& b) { return a.key < b.key; });
}

namespace {

// Hands the reader's values to a Handler as Tokens; with `arriving`, of a text that is still
// arriving, of which the reader holds the piece that starts at `origin`.
template <bool arriving>
class HandlerSink {
public:
    static constexpr bool k_arriving = arriving;

    HandlerSink(std::string_view text, Handler& handler, const Origin* origin = nullptr)
        : text_(text), handler_(handler), origin_(origin)
    {
    }

    void start() {}
    void extend(std::string_view text) { text_ = text; }

    void scalar(Kind kind, std::size_t start, std::size_t end, bool escaped)
    {
        handler_.value(Token(text_, kind, start, end, escaped, origin_));
    }
    void name(std::size_t start, std::size_t end, bool escaped)
    {
        handler_.name(Token(text_, Kind::String, start, end, escaped, origin_));
    }
    void open(Kind kind, std::size_t start) { handler_.open(kind, start); }
    void close(Kind kind, std::size_t start, std::size_t end)
    {
        handler_.close(Token(text_, kind, start, end, false, origin_));
    }

private:
    std::string_view text_;
    Handler& handler_;
    const Origin* origin_;
};

// What is refused before the pass. A NUL is never valid JSON (inside a string it must be
// escaped). It is looked for first so that a NUL is what is named, wherever it is; the
// first `searched` bytes are known to hold none.
Result<> check_before_reading(std::string_view text, std::size_t searched = 0)
{
    searched = std::min(searched, text.size());
    if (const void* nul = std::memchr(text.data() + searched, 0, text.size() - searched); nul != nullptr) {
        const auto at = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
        return fail("NUL character" + where(position_in(text, at + 1)));
    }
    if (text.size() > k_max_text) return fail("text too long to read as JSON");
    return {};
}

// The checks made before the pass, then the pass.
template <class Sink>
Result<> read_with(std::string_view text, Sink& sink)
{
    if (auto checked = check_before_reading(text); !checked) return checked;
    sink.start();
    Reader<Sink> reader(text, sink);
    return reader.run();
}

} // namespace

Result<Document> parse(std::string_view text)
{
    Document document;
    TapeWriter tape(text, document);
    if (auto read = read_with(text, tape); !read) return fail(std::move(read.error()));
    tape.finish();
    return document;
}

Result<> read(std::string_view text, Handler& handler)
{
    HandlerSink<false> sink(text, handler);
    return read_with(text, sink);
}

struct IncrementalRead::State {
    explicit State(Handler& handler) : sink({}, handler, &origin), reader({}, sink, &origin) {}

    // Reads on in `text`, the piece of the text that starts at `origin`. False once the
    // reader failed: reading is then over.
    bool read(std::string_view text)
    {
        sink.extend(text);
        reader.extend(text);
        auto run = reader.run(false);
        if (!run) fault = std::move(run.error());
        return run.has_value();
    }
    // The first `count` bytes of the piece `text` are read and no longer needed.
    void drop(std::string_view text, std::size_t count)
    {
        origin = origin_after(text.substr(0, count), origin);
        reader.drop(count);
    }
    // Once reading is over (a fault, or a text too long to read), what is left and what
    // comes are only looked through for a NUL, which a read of the whole text names first.
    // Before, there is none: the reader refuses a NUL wherever it stands.
    void look_for_nul(std::string_view text)
    {
        if (nul || text.empty()) return;
        if (const void* found = std::memchr(text.data(), 0, text.size()); found != nullptr)
            nul = position_in(text, static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) + 1, origin);
        else origin = origin_after(text, origin);
    }
    void stop(std::string_view text, std::string_view rest)
    {
        look_for_nul(text);
        look_for_nul(rest);
        carried.clear();
    }

    Origin origin; // where the piece the reader holds starts in the whole text
    HandlerSink<true> sink;
    Reader<HandlerSink<true>> reader;
    std::string carried;         // what the last part left unread: a token it cut short
    std::size_t retry_at = 0;    // the size the carried token must reach to be tried again
    std::size_t received = 0;    // bytes of the text so far
    std::optional<Position> nul; // just past the first NUL
    std::optional<Error> fault;  // the reader's, told once the whole text is known
};

IncrementalRead::IncrementalRead(Handler& handler) : state_(std::make_unique<State>(handler)) {}

IncrementalRead::~IncrementalRead() = default;

void IncrementalRead::more(std::string_view part)
{
    State& state = *state_;
    state.received += part.size();
    if (state.fault || state.received > k_max_text) return state.stop(state.carried, part);
    // First the token carried over from the last part, with no more of this one than it
    // takes: what is tried doubles each time, so that a long token (a long string) is not
    // read over and over as it grows.
    while (!state.carried.empty()) {
        if (part.empty()) return;
        const std::size_t carried = state.carried.size();
        const std::string_view whole_part = part;
        const std::size_t take = std::min(part.size(), carried);
        state.carried.append(part.substr(0, take));
        part.remove_prefix(take);
        if (state.carried.size() < state.retry_at) continue;
        if (!state.read(state.carried)) return state.stop(state.carried, part);
        const std::size_t keep = state.reader.needed_from();
        if (keep < carried) {
            // Still cut short.
            state.drop(state.carried, keep);
            state.carried.erase(0, keep);
            state.retry_at = 2 * state.carried.size();
            continue;
        }
        // The carried token is whole, and the reader is on in what was taken from the part:
        // it goes on where the part lies.
        state.drop(state.carried, carried);
        state.carried.clear();
        part = whole_part;
    }
    if (!state.read(part)) return state.stop(part, {});
    const std::size_t keep = state.reader.needed_from();
    state.drop(part, keep);
    state.carried.assign(part.substr(keep));
    state.retry_at = 0;
}

Result<> IncrementalRead::finish()
{
    State& state = *state_;
    if (!state.fault && state.received <= k_max_text) {
        state.sink.extend(state.carried);
        state.reader.extend(state.carried);
        auto run = state.reader.run(true);
        if (run) return run;
        state.fault = std::move(run.error());
        state.look_for_nul(state.carried);
    }
    if (state.nul) return fail("NUL character" + where(*state.nul));
    if (state.received > k_max_text) return fail("text too long to read as JSON");
    return fail(*std::move(state.fault));
}

void MemberNames::clear()
{
    // An object that went its own way is the one the next follows (few_ holds each name once).
    if (count_ != following_ && many_.empty()) {
        previous_names_.swap(names_);
        previous_.swap(few_);
    }
    names_.clear();
    few_.clear();
    many_.clear();
    outlines_ = 0;
    count_ = 0;
    following_ = 0;
}

bool MemberNames::insert(const Token& name)
{
    std::string unescaped;
    const std::string_view quoted = name.text();
    std::string_view text = quoted.substr(1, quoted.size() - 2);
    if (name.escaped()) {
        unescaped = unescape(text);
        text = unescaped;
    }
    const bool following = following_ == count_;
    ++count_;
    if (following) {
        if (following_ < previous_.size() && text == view(previous_names_, previous_[following_])) {
            ++following_;
            return true;
        }
        // Parting from the earlier object: the names so far, its first ones, are taken in.
        for (std::size_t i = 0; i < following_; ++i) keep(view(previous_names_, previous_[i]));
    }
    return add(text);
}

bool MemberNames::add(std::string_view name)
{
    if (many_.empty()) {
        if ((outlines_ & outline_bit(name)) != 0)
            for (const Kept& earlier : few_)
                if (view(names_, earlier) == name) return false;
        if (few_.size() < k_few) {
            keep(name);
            return true;
        }
        for (const Kept& earlier : few_) many_.emplace(view(names_, earlier));
    }
    return many_.emplace(name).second;
}

void MemberNames::keep(std::string_view name)
{
    outlines_ |= outline_bit(name);
    few_.push_back({names_.size(), name.size()});
    names_.append(name);
}

// ---- Document and Value --------------------------------------------------------------------

Position position_in(std::string_view text, std::size_t consumed)
{
    consumed = std::min(consumed, text.size());
    Position position;
    std::size_t line_start = 0;
    // memchr, as a text read in parts has each part looked through here once, and a
    // GitHub answer holds no line breaks at all.
    const char* const begin = text.data();
    const char* const end = begin + consumed;
    for (const char* at = begin; at != end;) {
        const void* newline = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
        if (newline == nullptr) break;
        at = static_cast<const char*>(newline) + 1;
        ++position.line;
        line_start = static_cast<std::size_t>(at - begin);
    }
    position.column = consumed - line_start;
    return position;
}

Position position_in(std::string_view piece, std::size_t consumed, const Origin& origin)
{
    const Position within = position_in(piece, consumed);
    if (within.line > 1) return {origin.position.line + within.line - 1, within.column};
    return {origin.position.line, origin.position.column + within.column};
}

Origin origin_after(std::string_view piece, const Origin& origin)
{
    return {origin.offset + piece.size(), position_in(piece, piece.size(), origin)};
}

Position Document::position_after(std::size_t consumed) const { return position_in(text_, consumed); }

std::vector<Document::Duplicate> Document::duplicates_in(Value object) const
{
    std::vector<Duplicate> found;
    if (&object.document() != this || !object.is_object()) return found;
    const auto first = std::lower_bound(repeats_.begin(), repeats_.end(), object.entry_,
                                        [](const Repeat& repeat, std::uint32_t entry) { return repeat.object < entry; });
    for (auto repeat = first; repeat != repeats_.end() && repeat->object == object.entry_; ++repeat)
        found.push_back({name_of(repeat->key), position_after(entries_[repeat->key].end)});
    return found;
}

std::optional<std::string> Token::string() const
{
    if (kind_ != Kind::String) return std::nullopt;
    const std::string_view raw = text().substr(1, end_ - start_ - 2);
    if (!escaped_) return std::string(raw);
    return unescape(raw);
}

std::optional<std::uint64_t> Token::u64() const
{
    if (kind_ != Kind::Integer) return std::nullopt;
    const std::string_view digits = text();
    // "-0" is the one Integer written with a sign.
    if (digits.front() == '-') return 0;
    std::uint64_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

std::optional<std::int64_t> Token::i64() const
{
    if (kind_ != Kind::Integer && kind_ != Kind::NegativeInteger) return std::nullopt;
    const std::string_view digits = text();
    std::int64_t value = 0;
    if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc()) return std::nullopt;
    return value;
}

Position Token::position() const
{
    const bool number = kind_ == Kind::Integer || kind_ == Kind::NegativeInteger || kind_ == Kind::Float;
    // A number's end shows only once the character after it is read.
    const std::size_t consumed = end_ + (number ? 1 : 0);
    if (origin_ == nullptr) return position_in(source_, consumed);
    return position_in(source_, consumed - origin_->offset, *origin_);
}

Token Value::token() const
{
    const auto& entry = document_->entries_[entry_];
    return Token(document_->text_, entry.kind, entry.start, entry.end, (entry.flags & Document::k_escaped) != 0);
}

Kind Value::kind() const { return document_->entries_[entry_].kind; }

std::string_view Value::text() const { return token().text(); }

std::optional<std::string> Value::string() const { return token().string(); }

std::optional<std::uint64_t> Value::u64() const { return token().u64(); }

std::optional<std::int64_t> Value::i64() const { return token().i64(); }

std::optional<double> Value::number() const
{
    switch (kind()) {
    case Kind::Integer: return static_cast<double>(*u64());
    case Kind::NegativeInteger: return static_cast<double>(*i64());
    case Kind::Float: return to_double(text());
    default: return std::nullopt;
    }
}

std::optional<bool> Value::boolean() const
{
    const Kind k = kind();
    if (k == Kind::True) return true;
    if (k == Kind::False) return false;
    return std::nullopt;
}

Position Value::position() const { return token().position(); }

Value::ElementList Value::elements() const
{
    if (!is_array()) return {document_, entry_, entry_};
    return {document_, entry_ + 1, document_->entries_[entry_].link};
}

Value::ElementList::iterator& Value::ElementList::iterator::operator++()
{
    entry_ = document_->next_of(entry_);
    return *this;
}

Value::MemberList Value::members() const
{
    if (!is_object()) return {document_, entry_, entry_};
    return {document_, entry_ + 1, document_->entries_[entry_].link};
}

Value::MemberList::iterator Value::MemberList::begin() const
{
    iterator first(document_, first_, end_);
    first.skip_replaced();
    return first;
}

void Value::MemberList::iterator::skip_replaced()
{
    while (key_ != end_ && (document_->entries_[key_].flags & Document::k_replaced) != 0)
        key_ = document_->next_of(key_ + 1);
}

Value::MemberList::iterator& Value::MemberList::iterator::operator++()
{
    key_ = document_->next_of(key_ + 1);
    skip_replaced();
    return *this;
}

std::string_view Member::name() const { return document_->name_of(key_); }

std::size_t Value::size() const
{
    std::size_t count = 0;
    if (is_array()) {
        for ([[maybe_unused]] const Value element : elements()) ++count;
    } else if (is_object()) {
        const std::uint32_t end = document_->entries_[entry_].link;
        for (std::uint32_t key = entry_ + 1; key != end; key = document_->next_of(key + 1)) ++count;
    }
    return count;
}

std::optional<Value> Value::find(std::string_view name) const
{
    if (!is_object()) return std::nullopt;
    const Document& document = *document_;
    const std::uint32_t end = document.entries_[entry_].link;
    for (std::uint32_t key = entry_ + 1; key != end; key = document.next_of(key + 1)) {
        // The one occurrence not replaced later is the last.
        if ((document.entries_[key].flags & Document::k_replaced) == 0 && document.name_of(key) == name)
            return Value(document_, key + 1);
    }
    return std::nullopt;
}

// ---- Members -------------------------------------------------------------------------------

std::string_view kind_of(Kind kind)
{
    switch (kind) {
    case Kind::Null: return "null";
    case Kind::Object: return "an object";
    case Kind::Array: return "an array";
    case Kind::String: return "a string";
    case Kind::True:
    case Kind::False: return "a boolean";
    case Kind::Integer: return "an integer";
    case Kind::NegativeInteger: return "a negative integer";
    case Kind::Float: return "a floating-point number";
    }
    return "an unknown value";
}

Error not_an_object(const Token& found)
{
    return Error("expected an object, found " + std::string(kind_of(found.kind())) + where(found.position()));
}

Error duplicate_member(std::string_view name, Position after_name)
{
    return Error("duplicate member \"" + std::string(name) + "\"" + where(after_name));
}

Error missing_member(std::string_view name, Position object_end)
{
    return Error("missing member \"" + std::string(name) + "\"" + where(object_end));
}

Error wrong_type(std::string_view name, const Token& found, std::string_view expected)
{
    return Error("member \"" + std::string(name) + "\": expected " + std::string(expected) + ", found " +
                 std::string(kind_of(found.kind())) + where(found.position()));
}

Result<Members> Members::of(Value value, Repeats repeats)
{
    if (!value.is_object()) return fail(not_an_object(value.token()));
    if (repeats == Repeats::Refuse) {
        const Document& document = value.document();
        if (const auto repeated = document.duplicates_in(value); !repeated.empty())
            return fail(duplicate_member(repeated.front().member, repeated.front().position));
    }
    return Members(value);
}

Error Members::missing(std::string_view name) const { return missing_member(name, object_.position()); }

Error Members::wrong_type(std::string_view name, Value value, std::string_view expected)
{
    return json::wrong_type(name, value.token(), expected);
}

Result<std::string> Members::required_string(std::string_view name) const
{
    const auto value = find(name);
    if (!value) return fail(missing(name));
    auto text = value->string();
    if (!text) return fail(wrong_type(name, *value, "a string"));
    return std::move(*text);
}

Result<std::string> Members::required_string(const Member& member) const
{
    auto text = member.value().string();
    if (!text) return fail(wrong_type(member.name(), member.value(), "a string"));
    return std::move(*text);
}

Result<std::optional<std::string>> Members::optional_string(std::string_view name) const
{
    const auto value = find(name);
    if (!value || value->is_null()) return std::optional<std::string>();
    auto text = value->string();
    if (!text) return fail(wrong_type(name, *value, "a string or null"));
    return text;
}

Result<std::uint64_t> Members::required_u64(std::string_view name) const
{
    const auto value = find(name);
    if (!value) return fail(missing(name));
    const auto number = value->u64();
    if (!number) return fail(wrong_type(name, *value, "a non-negative 64-bit integer"));
    return *number;
}

Result<std::optional<std::uint64_t>> Members::optional_u64(std::string_view name) const
{
    const auto value = find(name);
    if (!value || value->is_null()) return std::optional<std::uint64_t>();
    const auto number = value->u64();
    if (!number) return fail(wrong_type(name, *value, "a non-negative 64-bit integer or null"));
    return number;
}

Result<Members> Members::required_object(std::string_view name, Repeats repeats) const
{
    const auto value = find(name);
    if (!value) return fail(missing(name));
    if (!value->is_object()) return fail(wrong_type(name, *value, "an object"));
    return of(*value, repeats);
}

Result<Members> Members::required_object(const Member& member, Repeats repeats) const
{
    const Value value = member.value();
    if (!value.is_object()) return fail(wrong_type(member.name(), value, "an object"));
    return of(value, repeats);
}

Result<Value> Members::required_array_value(std::string_view name) const
{
    const auto value = find(name);
    if (!value) return fail(missing(name));
    if (!value->is_array()) return fail(wrong_type(name, *value, "an array"));
    return *value;
}

Result<std::size_t> Members::required_array(std::string_view name) const
{
    auto array = required_array_value(name);
    if (!array) return fail(std::move(array.error()));
    return array->size();
}

} // namespace core::json
