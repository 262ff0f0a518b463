#include "installer/deflate64.hpp"

#include "installer/zip_archive.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace embedded {
extern const unsigned char zip_fixture_deflate64[];
extern const std::size_t zip_fixture_deflate64_size;
} // namespace embedded

namespace {

using installer::deflate64::Decoder;

std::string numbers(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i) text += std::to_string(i) + "\n";
    return text;
}

struct Decoded {
    std::string output;
    std::size_t consumed = 0;
    std::string failure; // empty: the stream finished
};

// Feeds `data` in pieces of `in_step` bytes and takes the output in pieces of `out_step`,
// as a reader with small buffers would. Stops at 1 MiB of output, which no test needs.
Decoded decode(std::string_view data, std::size_t in_step, std::size_t out_step)
{
    Decoder decoder;
    Decoded result;
    std::vector<char> buffer(out_step);
    std::size_t fed = 0; // bytes made available so far
    while (result.output.size() < (1u << 20)) {
        if (result.consumed == fed && fed < data.size()) fed = std::min(data.size(), fed + in_step);
        const auto input = data.substr(result.consumed, fed - result.consumed);
        auto progress = decoder.decode(input, buffer, fed == data.size());
        if (!progress) {
            result.failure = progress.error().outermost();
            return result;
        }
        result.consumed += progress->consumed;
        result.output.append(buffer.data(), progress->produced);
        if (progress->finished) return result;
        const bool starved = result.consumed == fed && fed < data.size();
        if (progress->consumed == 0 && progress->produced == 0 && !starved) {
            result.failure = "no progress";
            return result;
        }
    }
    result.failure = "too much output";
    return result;
}

// The two entries 7-Zip wrote into the fixture with `-mm=Deflate64 -mx=9`, whose blocks
// are stored, fixed and dynamic ones, with matches at distances of both codes 30 and 31.
class Deflate64SevenZip : public testing::Test {
protected:
    void SetUp() override
    {
        zip_ = std::string(reinterpret_cast<const char*>(embedded::zip_fixture_deflate64),
                           embedded::zip_fixture_deflate64_size);
        test_support::write_file(dir_ / "deflate64.zip", zip_);
        auto file = platform::File::open_for_reading(dir_ / "deflate64.zip");
        ASSERT_TRUE(file);
        auto archive = installer::zip::Archive::open(std::move(*file));
        ASSERT_TRUE(archive) << archive.error().outermost();
        entries_ = archive->entries();
        ASSERT_EQ(entries_.size(), 2u);
        ASSERT_EQ(entries_[0].name, "far.bin");
        ASSERT_EQ(entries_[1].name, "mixed.bin");
        for (const auto& entry : entries_) ASSERT_EQ(entry.method, installer::zip::k_deflate64);
    }

    [[nodiscard]] std::string data(std::size_t index) const
    {
        return test_support::stored_data(zip_, entries_[index].local_header_offset,
                                         entries_[index].compressed_size);
    }

    // far.bin: random r1 (1500 bytes) and r2 (1500), 35000 zeros, r1 again (38000 bytes
    // back: distance code 30), 15000 zeros, r2 again (53000 back: distance code 31).
    static void expect_far(const std::string& out)
    {
        ASSERT_EQ(out.size(), 56'000u);
        EXPECT_EQ(out.substr(38'000, 1500), out.substr(0, 1500));
        EXPECT_EQ(out.substr(54'500, 1500), out.substr(1500, 1500));
        EXPECT_EQ(out.substr(3000, 35'000), std::string(35'000, '\0'));
        EXPECT_EQ(out.substr(39'500, 15'000), std::string(15'000, '\0'));
    }

    // mixed.bin: the numbers 1 to 800, 3000 random bytes, the numbers again.
    static void expect_mixed(const std::string& out)
    {
        const std::string text = numbers(800);
        ASSERT_EQ(out.size(), 2 * text.size() + 3000);
        EXPECT_EQ(out.substr(0, text.size()), text);
        EXPECT_EQ(out.substr(text.size() + 3000), text);
    }

    test_support::TempDir dir_;
    std::string zip_;
    std::vector<installer::zip::Entry> entries_;
};

TEST_F(Deflate64SevenZip, DecodesWhetherDataComesWholeOrByteByByte)
{
    struct Case {
        std::size_t in_step;
        std::size_t out_step;
    };
    // Byte-sized pieces stop the decoder inside every header, code and match.
    const Case cases[] = {{1 << 20, 1 << 20}, {1, 1 << 20}, {1 << 20, 1}, {1, 1}, {3, 7}, {4096, 65'536}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "in " << c.in_step << ", out " << c.out_step);
        const Decoded far = decode(data(0), c.in_step, c.out_step);
        ASSERT_EQ(far.failure, "");
        EXPECT_EQ(far.consumed, entries_[0].compressed_size);
        expect_far(far.output);
        EXPECT_EQ(test_support::crc32_of(far.output), entries_[0].crc32);

        const Decoded mixed = decode(data(1), c.in_step, c.out_step);
        ASSERT_EQ(mixed.failure, "");
        expect_mixed(mixed.output);
        EXPECT_EQ(test_support::crc32_of(mixed.output), entries_[1].crc32);
    }
}

TEST_F(Deflate64SevenZip, TruncatedDataFailsAndCorruptedDataEnds)
{
    // Every third byte is enough to land in every kind of place, and keeps the sanitizer
    // build quick.
    const std::string whole = data(1);
    for (std::size_t size = 0; size < whole.size(); size += 3) {
        SCOPED_TRACE(size);
        const Decoded cut = decode(std::string_view(whole).substr(0, size), 1 << 20, 65'536);
        ASSERT_NE(cut.failure, "");
    }
    // A flipped bit may go unnoticed (padding, a stored block's content) or turn into a
    // lot of output through long matches; the point is that the decoder never gets stuck
    // and never touches memory it should not (the sanitizer build watches that).
    for (std::size_t at = 1; at < whole.size(); at += 3) {
        SCOPED_TRACE(at);
        std::string damaged = whole;
        damaged[at] = static_cast<char>(damaged[at] ^ (1 << (at % 8)));
        EXPECT_NE(decode(damaged, 1 << 20, 65'536).failure, "no progress");
    }
}

TEST_F(Deflate64SevenZip, FinishedOrFailedDecoderStaysSo)
{
    Decoder decoder;
    std::vector<char> buffer(1 << 20);
    const std::string whole = data(1);
    auto first = decoder.decode(whole, buffer, true);
    ASSERT_TRUE(first && first->finished);
    auto again = decoder.decode(whole, buffer, true);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->finished);
    EXPECT_EQ(again->produced, 0u);

    Decoder failing;
    const std::string bad(1, '\x07'); // last block, type 3
    auto failed = failing.decode(bad, buffer, true);
    ASSERT_FALSE(failed);
    auto still = failing.decode(whole, buffer, true);
    ASSERT_FALSE(still);
    EXPECT_EQ(still.error(), failed.error());
}

// Packs hand-made streams for what 7-Zip never writes: its encoder stops matches at 257
// bytes (even in a run of 35000 zeros), so it never uses length code 285.
class BitWriter {
public:
    // `count` bits of `value`, lowest first: header fields and extra bits.
    void bits(std::uint32_t value, unsigned count)
    {
        for (unsigned i = 0; i < count; ++i) put((value >> i) & 1u);
    }
    // A prefix code, most significant bit first.
    void code(std::uint32_t value, unsigned length)
    {
        for (unsigned i = length; i-- > 0;) put((value >> i) & 1u);
    }
    void fixed_symbol(unsigned symbol)
    {
        if (symbol < 144) code(0x30 + symbol, 8);
        else if (symbol < 256) code(0x190 + symbol - 144, 9);
        else if (symbol < 280) code(symbol - 256, 7);
        else code(0xC0 + symbol - 280, 8);
    }
    void stored_block(bool last, std::string_view content)
    {
        bits(last ? 1 : 0, 1);
        bits(0, 2);
        while (bit_ != 0) put(0);
        bits(static_cast<std::uint32_t>(content.size()), 16);
        bits(static_cast<std::uint32_t>(~content.size() & 0xFFFF), 16);
        bytes_ += content;
    }
    [[nodiscard]] const std::string& bytes() const { return bytes_; }

private:
    void put(unsigned bit)
    {
        if (bit_ == 0) bytes_.push_back('\0');
        bytes_.back() = static_cast<char>(bytes_.back() | static_cast<char>(bit << bit_));
        bit_ = (bit_ + 1) % 8;
    }
    std::string bytes_;
    unsigned bit_ = 0;
};

TEST(Deflate64Decoder, LongLengthsAndFarDistances)
{
    // 64 KiB of history in two stored blocks, then one match in a fixed block: the match
    // may reach back the whole window and run longer than the window.
    std::string history(65'536, '\0');
    for (std::size_t i = 0; i < history.size(); ++i) history[i] = static_cast<char>(i % 251 + i / 251);

    struct Case {
        unsigned length_code;
        std::uint32_t length_extra;
        unsigned distance_code;
        std::uint32_t distance_extra;
        std::size_t length;
        std::size_t distance;
    };
    const Case cases[] = {
        {285, 0, 0, 0, 3, 1},                // 285 is 3 + 16 extra bits, not deflate's 258
        {285, 255, 3, 0, 258, 4},
        {285, 65'535, 0, 0, 65'538, 1},
        {284, 31, 29, 8191, 258, 32'768},    // deflate's largest of both
        {257, 0, 30, 0, 3, 32'769},
        {260, 0, 30, 16'383, 6, 49'152},
        {264, 0, 31, 0, 10, 49'153},
        {285, 65'535, 31, 16'383, 65'538, 65'536}, // the whole window, copied over itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << ", distance " << c.distance);
        BitWriter stream;
        stream.stored_block(false, std::string_view(history).substr(0, 65'535));
        stream.stored_block(false, std::string_view(history).substr(65'535));
        stream.bits(1, 1);
        stream.bits(1, 2);
        stream.fixed_symbol(c.length_code);
        stream.bits(c.length_extra, c.length_code == 285 ? 16 : c.length_code == 284 ? 5 : 0);
        stream.code(c.distance_code, 5);
        const unsigned distance_bits = c.distance_code < 4 ? 0 : c.distance_code / 2 - 1;
        stream.bits(c.distance_extra, distance_bits);
        stream.fixed_symbol(256);

        std::string expected = history;
        for (std::size_t i = 0; i < c.length; ++i) expected.push_back(expected[expected.size() - c.distance]);

        for (const std::size_t step : {std::size_t{1} << 20, std::size_t{1}}) {
            const Decoded out = decode(stream.bytes(), step, step == 1 ? 5 : step);
            ASSERT_EQ(out.failure, "");
            EXPECT_TRUE(out.output == expected);
        }
    }
}

TEST(Deflate64Decoder, RefusesMalformedStreams)
{
    struct Case {
        const char* what;
        std::string stream;
        std::string failure;
    };
    std::vector<Case> cases;
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(3, 2);
        cases.push_back({"block type 3", w.bytes(), "corrupt Deflate64 data: invalid block type"});
    }
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(0, 2);
        w.bits(0, 5);
        w.bits(5, 16);
        w.bits(5, 16);
        cases.push_back({"stored length without its complement", w.bytes(),
                         "corrupt Deflate64 data: a stored block's length does not match its complement"});
    }
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(1, 2);
        w.fixed_symbol(286);
        cases.push_back({"length code 286", w.bytes(), "corrupt Deflate64 data: invalid length code"});
    }
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(1, 2);
        w.fixed_symbol('a');
        w.fixed_symbol(257);
        w.code(1, 5); // distance 2 with one byte written
        cases.push_back({"distance before the start", w.bytes(),
                         "corrupt Deflate64 data: a distance reaches back before the start of the data"});
    }
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(2, 2);
        w.bits(0, 5);
        w.bits(0, 5);
        w.bits(15, 4);
        for (int i = 0; i < 19; ++i) w.bits(1, 3); // 19 codes of one bit
        cases.push_back({"over-subscribed code", w.bytes(), "corrupt Deflate64 data: invalid code lengths code"});
    }
    // Code length codes in the order 16, 17, 18, 0: here 16 and 0 get one bit each, so
    // 0 is "0" and 16 is "1".
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(2, 2);
        w.bits(0, 5);
        w.bits(0, 5);
        w.bits(0, 4);
        for (const unsigned length : {1u, 0u, 0u, 1u}) w.bits(length, 3);
        w.code(1, 1);
        w.bits(0, 2);
        cases.push_back({"repeat first", w.bytes(),
                         "corrupt Deflate64 data: a repeated code length has nothing before it"});
    }
    // Now 18 and 0 get one bit each: 0 is "0", 18 is "1". All 258 + 1 lengths zero.
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(2, 2);
        w.bits(1, 5);
        w.bits(0, 5);
        w.bits(0, 4);
        for (const unsigned length : {0u, 0u, 1u, 1u}) w.bits(length, 3);
        w.code(1, 1);
        w.bits(127, 7);
        w.code(1, 1);
        w.bits(110, 7);
        cases.push_back({"no end-of-block code", w.bytes(), "corrupt Deflate64 data: a block has no end-of-block code"});
    }
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(2, 2);
        w.bits(0, 5);
        w.bits(0, 5);
        w.bits(0, 4);
        for (const unsigned length : {0u, 0u, 1u, 1u}) w.bits(length, 3);
        w.code(1, 1);
        w.bits(127, 7);
        w.code(1, 1);
        w.bits(127, 7); // 276 lengths for a table of 258
        cases.push_back({"lengths past the table", w.bytes(),
                         "corrupt Deflate64 data: code lengths run past the end of the table"});
    }
    {
        BitWriter w;
        w.bits(0, 1);
        w.bits(1, 2);
        w.fixed_symbol(256);
        cases.push_back({"no final block", w.bytes(), "corrupt Deflate64 data: the data ends early"});
    }
    cases.push_back({"nothing", "", "corrupt Deflate64 data: the data ends early"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode(c.stream, 1 << 20, 65'536).failure, c.failure);
        EXPECT_EQ(decode(c.stream, 1, 1).failure, c.failure);
    }
}

} // namespace
