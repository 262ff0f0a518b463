#include "installer/deflate64.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace installer::deflate64 {

namespace {

constexpr std::uint32_t k_window_size = 65'536;
constexpr std::uint32_t k_window_mask = k_window_size - 1;
constexpr unsigned k_max_code_length = 15;
// 286 and 287 may be given lengths, which shape the code, but never stand for anything.
constexpr unsigned k_literal_codes = 288;
constexpr unsigned k_distance_codes = 32;
constexpr unsigned k_end_of_block = 256;

struct CodeBase {
    std::uint16_t base;
    std::uint8_t extra_bits;
};

// Codes 257 to 285. Unlike deflate, 285 is not the fixed length 258.
constexpr std::array<CodeBase, 29> k_lengths = {{
    {3, 0},   {4, 0},   {5, 0},   {6, 0},   {7, 0},   {8, 0},   {9, 0},   {10, 0},
    {11, 1},  {13, 1},  {15, 1},  {17, 1},  {19, 2},  {23, 2},  {27, 2},  {31, 2},
    {35, 3},  {43, 3},  {51, 3},  {59, 3},  {67, 4},  {83, 4},  {99, 4},  {115, 4},
    {131, 5}, {163, 5}, {195, 5}, {227, 5}, {3, 16},
}};

constexpr std::array<CodeBase, k_distance_codes> k_distances = {{
    {1, 0},      {2, 0},      {3, 0},      {4, 0},     {5, 1},     {7, 1},     {9, 2},
    {13, 2},     {17, 3},     {25, 3},     {33, 4},    {49, 4},    {65, 5},    {97, 5},
    {129, 6},    {193, 6},    {257, 7},    {385, 7},   {513, 8},   {769, 8},   {1025, 9},
    {1537, 9},   {2049, 10},  {3073, 10},  {4097, 11}, {6145, 11}, {8193, 12}, {12289, 12},
    {16385, 13}, {24577, 13}, {32769, 14}, {49153, 14},
}};

constexpr std::array<std::uint8_t, 19> k_code_length_order = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

// A canonical prefix code as a table indexed by the next `bits()` input bits, first bit
// lowest. An entry is symbol << 4 | code length; 0 marks a pattern no code begins with.
class Huffman {
public:
    // False when the lengths over-subscribe the code. An incomplete code is accepted: its
    // unused patterns fail only if they turn up in the data.
    bool build(std::span<const std::uint8_t> lengths)
    {
        std::array<unsigned, k_max_code_length + 1> count{};
        for (const std::uint8_t length : lengths) ++count[length];
        count[0] = 0;

        int left = 1;
        bits_ = 1;
        for (unsigned length = 1; length <= k_max_code_length; ++length) {
            left = left * 2 - static_cast<int>(count[length]);
            if (left < 0) return false;
            if (count[length] != 0) bits_ = length;
        }

        std::array<std::uint32_t, k_max_code_length + 1> next{};
        std::uint32_t code = 0;
        for (unsigned length = 1; length <= k_max_code_length; ++length) {
            code = (code + count[length - 1]) << 1;
            next[length] = code;
        }

        const std::uint32_t size = std::uint32_t{1} << bits_;
        table_.assign(size, 0);
        for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
            const unsigned length = lengths[symbol];
            if (length == 0) continue;
            // Codes are sent most significant bit first, so the table index is reversed.
            const std::uint32_t value = next[length]++;
            std::uint32_t reversed = 0;
            for (unsigned bit = 0; bit < length; ++bit) reversed |= ((value >> bit) & 1u) << (length - 1 - bit);
            const auto entry = static_cast<std::uint16_t>(symbol << 4 | length);
            for (std::uint32_t index = reversed; index < size; index += std::uint32_t{1} << length) {
                table_[index] = entry;
            }
        }
        return true;
    }

    [[nodiscard]] unsigned bits() const { return bits_; }
    [[nodiscard]] std::uint16_t at(std::uint64_t index) const { return table_[index]; }

private:
    std::vector<std::uint16_t> table_;
    unsigned bits_ = 1;
};

} // namespace

struct Decoder::State {
    enum class Mode {
        block_header,
        stored_header,
        stored_copy,
        table_sizes,
        code_length_lengths,
        code_lengths,
        symbol,
        distance,
        copy,
        done,
        failed,
    };

    Mode mode = Mode::block_header;
    bool last_block = false;
    std::string error;

    std::uint64_t bits = 0; // the next bit_count input bits, first bit lowest; zero above
    unsigned bit_count = 0;

    // The current call's buffers.
    const unsigned char* in = nullptr;
    const unsigned char* in_end = nullptr;
    bool input_ends = false;
    char* out = nullptr;
    char* out_end = nullptr;

    std::array<unsigned char, k_window_size> window{};
    std::uint32_t window_pos = 0;
    std::uint64_t total_out = 0;

    std::uint32_t stored_left = 0;

    unsigned literal_count = 0;
    unsigned distance_count = 0;
    unsigned length_code_count = 0;
    unsigned filled = 0;
    std::array<std::uint8_t, 19> code_length_lengths{};
    std::array<std::uint8_t, k_literal_codes + k_distance_codes> lengths{};
    Huffman code_length_code;
    Huffman literals;
    Huffman distances;

    std::uint32_t match_length = 0;
    std::uint32_t match_distance = 0;

    void fail(const char* what)
    {
        error = std::string("corrupt Deflate64 data: ") + what;
        mode = Mode::failed;
    }

    void refill()
    {
        while (bit_count <= 56 && in != in_end) {
            bits |= std::uint64_t{*in++} << bit_count;
            bit_count += 8;
        }
    }

    // Whether a step that reads up to `n` bits can go ahead. Once no more input will come,
    // every step goes ahead and each read checks for itself.
    bool ready(unsigned n)
    {
        refill();
        return bit_count >= n || input_ends;
    }

    bool take(unsigned n, std::uint32_t& value)
    {
        if (bit_count < n) {
            fail("the data ends early");
            return false;
        }
        value = static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << n) - 1));
        bits >>= n;
        bit_count -= n;
        return true;
    }

    bool decode(const Huffman& code, unsigned& symbol)
    {
        const std::uint16_t entry = code.at(bits & ((std::uint64_t{1} << code.bits()) - 1));
        const unsigned length = entry & 15u;
        if (length == 0) {
            fail("a bit pattern matches no code");
            return false;
        }
        if (length > bit_count) {
            fail("the data ends early");
            return false;
        }
        bits >>= length;
        bit_count -= length;
        symbol = entry >> 4;
        return true;
    }

    void emit(unsigned char byte)
    {
        *out++ = static_cast<char>(byte);
        window[window_pos] = byte;
        window_pos = (window_pos + 1) & k_window_mask;
        ++total_out;
    }

    void emit(const unsigned char* bytes, std::size_t count)
    {
        if (count == 0) return;
        std::memcpy(out, bytes, count);
        out += count;
        total_out += count;
        while (count > 0) {
            const std::size_t part = std::min<std::size_t>(count, k_window_size - window_pos);
            std::memcpy(window.data() + window_pos, bytes, part);
            window_pos = static_cast<std::uint32_t>((window_pos + part) & k_window_mask);
            bytes += part;
            count -= part;
        }
    }

    void end_block() { mode = last_block ? Mode::done : Mode::block_header; }

    void use_fixed_codes()
    {
        std::array<std::uint8_t, k_literal_codes> literal_lengths{};
        std::fill(literal_lengths.begin(), literal_lengths.begin() + 144, std::uint8_t{8});
        std::fill(literal_lengths.begin() + 144, literal_lengths.begin() + 256, std::uint8_t{9});
        std::fill(literal_lengths.begin() + 256, literal_lengths.begin() + 280, std::uint8_t{7});
        std::fill(literal_lengths.begin() + 280, literal_lengths.end(), std::uint8_t{8});
        std::array<std::uint8_t, k_distance_codes> distance_lengths{};
        distance_lengths.fill(5);
        literals.build(literal_lengths);
        distances.build(distance_lengths);
    }

    // Runs until the output is full, the input is used up or the stream ends or fails.
    void run();
    void run_stored();
    bool read_code_lengths();
    void run_symbols();
};

void Decoder::State::run()
{
    for (;;) {
        switch (mode) {
        case Mode::block_header: {
            if (!ready(3)) return;
            std::uint32_t last = 0;
            std::uint32_t type = 0;
            if (!take(1, last) || !take(2, type)) return;
            last_block = last != 0;
            if (type == 0) {
                mode = Mode::stored_header;
            } else if (type == 1) {
                use_fixed_codes();
                mode = Mode::symbol;
            } else if (type == 2) {
                mode = Mode::table_sizes;
            } else {
                fail("invalid block type");
                return;
            }
            break;
        }
        case Mode::stored_header: {
            // The length starts at the next byte boundary; the buffer holds whole bytes.
            bits >>= bit_count % 8;
            bit_count -= bit_count % 8;
            if (!ready(32)) return;
            std::uint32_t length = 0;
            std::uint32_t complement = 0;
            if (!take(16, length) || !take(16, complement)) return;
            if (length != (~complement & 0xFFFFu)) {
                fail("a stored block's length does not match its complement");
                return;
            }
            stored_left = length;
            mode = Mode::stored_copy;
            break;
        }
        case Mode::stored_copy:
            run_stored();
            if (mode == Mode::stored_copy) return;
            break;
        case Mode::table_sizes: {
            if (!ready(14)) return;
            std::uint32_t literal = 0;
            std::uint32_t distance = 0;
            std::uint32_t length_codes = 0;
            if (!take(5, literal) || !take(5, distance) || !take(4, length_codes)) return;
            literal_count = 257 + literal;
            distance_count = 1 + distance;
            length_code_count = 4 + length_codes;
            code_length_lengths.fill(0);
            filled = 0;
            mode = Mode::code_length_lengths;
            break;
        }
        case Mode::code_length_lengths:
            while (filled < length_code_count) {
                if (!ready(3)) return;
                std::uint32_t length = 0;
                if (!take(3, length)) return;
                code_length_lengths[k_code_length_order[filled++]] = static_cast<std::uint8_t>(length);
            }
            if (!code_length_code.build(code_length_lengths)) {
                fail("invalid code lengths code");
                return;
            }
            filled = 0;
            mode = Mode::code_lengths;
            break;
        case Mode::code_lengths:
            if (!read_code_lengths()) return;
            break;
        case Mode::symbol:
        case Mode::distance:
        case Mode::copy:
            run_symbols();
            if (mode == Mode::symbol || mode == Mode::distance || mode == Mode::copy) return;
            break;
        case Mode::done:
        case Mode::failed:
            return;
        }
    }
}

void Decoder::State::run_stored()
{
    // The header left the buffer on a byte boundary: drain its whole bytes first.
    while (stored_left > 0 && bit_count >= 8 && out != out_end) {
        std::uint32_t byte = 0;
        take(8, byte);
        emit(static_cast<unsigned char>(byte));
        --stored_left;
    }
    if (bit_count < 8) {
        const auto count = std::min({static_cast<std::size_t>(stored_left),
                                     static_cast<std::size_t>(out_end - out),
                                     static_cast<std::size_t>(in_end - in)});
        emit(in, count);
        in += count;
        stored_left -= static_cast<std::uint32_t>(count);
    }
    if (stored_left == 0) {
        end_block();
    } else if (input_ends && in == in_end && bit_count < 8 && out != out_end) {
        fail("the data ends early");
    }
}

bool Decoder::State::read_code_lengths()
{
    const unsigned total = literal_count + distance_count;
    while (filled < total) {
        if (!ready(code_length_code.bits() + 7)) return false;
        unsigned symbol = 0;
        if (!decode(code_length_code, symbol)) return false;
        if (symbol < 16) {
            lengths[filled++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint8_t value = 0;
        std::uint32_t repeat = 0;
        if (symbol == 16) {
            if (filled == 0) {
                fail("a repeated code length has nothing before it");
                return false;
            }
            value = lengths[filled - 1];
            if (!take(2, repeat)) return false;
            repeat += 3;
        } else if (symbol == 17) {
            if (!take(3, repeat)) return false;
            repeat += 3;
        } else {
            if (!take(7, repeat)) return false;
            repeat += 11;
        }
        if (repeat > total - filled) {
            fail("code lengths run past the end of the table");
            return false;
        }
        std::fill_n(lengths.begin() + filled, repeat, value);
        filled += repeat;
    }
    if (lengths[k_end_of_block] == 0) {
        fail("a block has no end-of-block code");
        return false;
    }
    const std::span<const std::uint8_t> all(lengths.data(), total);
    if (!literals.build(all.first(literal_count))) {
        fail("invalid literal/length code");
        return false;
    }
    if (!distances.build(all.subspan(literal_count))) {
        fail("invalid distance code");
        return false;
    }
    mode = Mode::symbol;
    return true;
}

void Decoder::State::run_symbols()
{
    for (;;) {
        if (mode == Mode::symbol) {
            if (out == out_end) return;
            if (!ready(literals.bits() + 16)) return;
            unsigned symbol = 0;
            if (!decode(literals, symbol)) return;
            if (symbol < 256) {
                emit(static_cast<unsigned char>(symbol));
                continue;
            }
            if (symbol == k_end_of_block) {
                end_block();
                return;
            }
            if (symbol > 285) {
                fail("invalid length code");
                return;
            }
            const CodeBase code = k_lengths[symbol - 257];
            std::uint32_t extra = 0;
            if (!take(code.extra_bits, extra)) return;
            match_length = code.base + extra;
            mode = Mode::distance;
        }
        if (mode == Mode::distance) {
            if (!ready(distances.bits() + 14)) return;
            unsigned symbol = 0;
            if (!decode(distances, symbol)) return;
            const CodeBase code = k_distances[symbol];
            std::uint32_t extra = 0;
            if (!take(code.extra_bits, extra)) return;
            match_distance = code.base + extra;
            if (match_distance > total_out) {
                fail("a distance reaches back before the start of the data");
                return;
            }
            mode = Mode::copy;
        }
        const auto count = std::min<std::size_t>(match_length, static_cast<std::size_t>(out_end - out));
        for (std::size_t i = 0; i < count; ++i) emit(window[(window_pos - match_distance) & k_window_mask]);
        match_length -= static_cast<std::uint32_t>(count);
        if (match_length > 0) return;
        mode = Mode::symbol;
    }
}

Decoder::Decoder() : state_(std::make_unique<State>()) {}
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

core::Result<Progress> Decoder::decode(std::span<const char> input, std::span<char> output,
                                       bool input_ends)
{
    State& s = *state_;
    const auto* first_in = reinterpret_cast<const unsigned char*>(input.data());
    s.in = first_in;
    s.in_end = first_in + input.size();
    s.input_ends = input_ends;
    s.out = output.data();
    s.out_end = output.data() + output.size();

    s.run();

    if (s.mode == State::Mode::failed) return core::fail(s.error);
    return Progress{
        .consumed = static_cast<std::size_t>(s.in - first_in),
        .produced = static_cast<std::size_t>(s.out - output.data()),
        .finished = s.mode == State::Mode::done,
    };
}

} // namespace installer::deflate64
