/*
 * Checks the zip reader against archives made by real tools, embedded as byte arrays, and against
 * ones that `test_support::write_zip` builds from a description whose sizes, offsets and flags may
 * be false. A test archive is written to a file of its own, opened, and its entries are read to
 * the end in chunks. Faults can show at three points, and the tests pin which: opening the archive
 * covers the directory, opening an entry covers its header and bounds, and reading covers the
 * data, its size and its checksum. Expected failures are compared as text, with an empty string
 * for success. A second fixture takes one real archive apart so that genuine compressed data can
 * be put under a directory that contradicts it.
 */
#include "installer/zip_archive.hpp"

#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

// Archives made by real tools; tests/fixtures/zip/README.md says how.
namespace embedded {
// The arrays have no bound here, so `sizeof` cannot be used on them; each comes with its size in a
// second symbol.
extern const unsigned char zip_fixture_cp437[];
extern const std::size_t zip_fixture_cp437_size;
extern const unsigned char zip_fixture_infozip[];
extern const std::size_t zip_fixture_infozip_size;
extern const unsigned char zip_fixture_methods[];
extern const std::size_t zip_fixture_methods_size;
extern const unsigned char zip_fixture_sfx[];
extern const std::size_t zip_fixture_sfx_size;
extern const unsigned char zip_fixture_streamed[];
extern const std::size_t zip_fixture_streamed_size;
extern const unsigned char zip_fixture_utf8[];
extern const std::size_t zip_fixture_utf8_size;
extern const unsigned char zip_fixture_zip64[];
extern const std::size_t zip_fixture_zip64_size;
extern const unsigned char zip_fixture_zstd_numbers[];
extern const std::size_t zip_fixture_zstd_numbers_size;
} // namespace embedded

namespace {

using installer::zip::Archive;
using installer::zip::Entry;
using test_support::ZipArchive;
using test_support::ZipEntry;

std::string bytes_of(const unsigned char* data, std::size_t size)
{
    // The length is passed on, so zero bytes inside an archive do not end the string.
    return {reinterpret_cast<const char*>(data), size};
}

// What the fixtures hold: the output of `seq 1 500`.
std::string numbers(int count = 500)
{
    std::string text;
    // The default of 500 lines gives 1,892 bytes: 9 + 180 + 1,203 digits and 500 line ends. The
    // sizes in the tests below play against that number.
    for (int i = 1; i <= count; ++i) text += std::to_string(i) + "\n";
    return text;
}

// The archive of `entries`, with whatever `change` does to the rest of its description.
std::string zip_of(std::vector<ZipEntry> entries, const std::function<void(ZipArchive&)>& change = {})
{
    ZipArchive archive;
    archive.entries = std::move(entries);
    // Runs after the entries are in place and just before writing, so a test can override anything
    // in the description, including offsets and counts that would otherwise be right.
    if (change) change(archive);
    return test_support::write_zip(archive);
}

template <typename T>
std::string failure_of(const core::Result<T>& result)
{
    // Only the outermost message is taken, without the causes beneath it. A success gives "", so
    // one table can hold cases that fail and cases that must not.
    return result ? "" : result.error().outermost();
}

// The whole content of entry `index`, read `chunk` bytes at a time.
core::Result<std::string> read_entry(Archive& archive, std::size_t index, std::size_t chunk = 4096)
{
    auto reader = archive.open_entry(index);
    if (!reader) return core::fail(std::move(reader.error()));
    std::string content;
    // `chunk` must be above zero: an empty buffer can only receive zero bytes, which reads as the
    // end of the entry.
    std::vector<char> buffer(chunk);
    for (;;) {
        auto got = reader->read(buffer);
        // What was read so far is dropped. A caller gets the whole entry or an error, never a part
        // that looks complete.
        if (!got) return core::fail(std::move(got.error()));
        // Zero bytes mean the end. A wrong checksum or a short entry comes out as an error and not
        // as this zero, so reading up to here is what verifies an entry.
        if (*got == 0) return content;
        content.append(buffer.data(), *got);
    }
}

class ZipArchiveTest : public testing::Test {
protected:
    core::Result<Archive> open(std::string_view bytes)
    {
        // A new name each time, so that opening a second archive does not overwrite one that is
        // still being read.
        const auto path = dir_ / ("archive-" + std::to_string(++count_) + ".zip");
        test_support::write_file(path, bytes);
        auto file = platform::File::open_for_reading(path);
        if (!file) return core::fail(std::move(file.error()));
        return Archive::open(std::move(*file));
    }

    // Opens a one-entry archive of `entry` and reads it whole.
    core::Result<std::string> read_single(ZipEntry entry)
    {
        // A failure at any of the three points, opening the archive, opening the entry or reading
        // it, comes back the same way. The callers tell them apart by the text.
        auto archive = open(zip_of({std::move(entry)}));
        if (!archive) return core::fail(std::move(archive.error()));
        return read_entry(*archive, 0);
    }

    // Lives as long as the test, so the files behind open archives and readers stay until it ends.
    test_support::TempDir dir_;
    int count_ = 0;
};

TEST_F(ZipArchiveTest, ReadsEveryMethodAsSevenZipWroteIt)
{
    auto archive = open(bytes_of(embedded::zip_fixture_methods, embedded::zip_fixture_methods_size));
    ASSERT_TRUE(archive) << failure_of(archive);
    struct Case {
        std::string name;
        std::uint16_t method;
        std::uint16_t flags;
    };
    // In the order of the archive's directory, since entries are matched by index.
    const Case cases[] = {
        {"bzip2.txt", installer::zip::k_bzip2, 0},
        {"deflate.txt", installer::zip::k_deflate, 0},
        {"deflate64.txt", installer::zip::k_deflate64, 0},
        {"lzma-no-eos.txt", installer::zip::k_lzma, 0},
        {"lzma.txt", installer::zip::k_lzma, 2}, // the end marker's flag
        {"stored.txt", installer::zip::k_stored, 0},
        {"xz.txt", installer::zip::k_xz, 0},
    };
    // Fatal, because the loop indexes both lists with the same number.
    ASSERT_EQ(archive->entries().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const Entry& entry = archive->entries()[i];
        EXPECT_EQ(entry.name, c.name);
        EXPECT_EQ(entry.method, c.method);
        EXPECT_EQ(entry.flags, c.flags);
        EXPECT_FALSE(entry.is_directory());
        // One byte at a time, and a buffer larger than the entry.
        for (const std::size_t chunk : {1, 1000, 65'536}) {
            const auto content = read_entry(*archive, i, chunk);
            ASSERT_TRUE(content) << failure_of(content);
            EXPECT_EQ(*content, numbers());
        }
    }
}

TEST_F(ZipArchiveTest, ReadsZstandardFromTheZstdTool)
{
    // A bare Zstandard frame, not a zip. `compressed_entry` wraps it below, with the size and
    // checksum of the content it should give.
    const std::string frame = bytes_of(embedded::zip_fixture_zstd_numbers, embedded::zip_fixture_zstd_numbers_size);
    const std::string text = numbers();
    struct Case {
        const char* what;
        std::string data;
        std::string content;
    };
    // The zstd tool reads concatenated frames as one stream; so does the reader.
    const Case cases[] = {{"one frame", frame, text}, {"two frames", frame + frame, text + text}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto content =
            read_single(test_support::compressed_entry("numbers.txt", installer::zip::k_zstandard, c.data, c.content));
        ASSERT_TRUE(content) << failure_of(content);
        EXPECT_EQ(*content, c.content);
    }
}

TEST_F(ZipArchiveTest, ReadsInfoZipArchivesAndWhatSurroundsThem)
{
    // The same archive is used three more times below: with bytes in front, with bytes behind, and
    // cut out of any table to look at its other entries.
    const std::string infozip = bytes_of(embedded::zip_fixture_infozip, embedded::zip_fixture_infozip_size);
    struct Case {
        const char* what;
        std::string zip;
        std::string name;
        std::uint16_t flags;
    };
    // With the stub in front and offsets left alone, every recorded offset is 11 bytes too small
    // and the reader has to find that shift itself; after `zip -A` the offsets are already right.
    // The stub's length is given explicitly because it contains zero bytes. Flag 0x0008 says that
    // sizes and checksum follow the data, so the local header cannot be relied on for them.
    const Case cases[] = {
        {"deflated, with an archive comment", infozip, "numbers.txt", 0},
        {"data descriptor and ZIP64 sizes in the local header",
         bytes_of(embedded::zip_fixture_streamed, embedded::zip_fixture_streamed_size), "-", 0x0008},
        {"ZIP64 end records", bytes_of(embedded::zip_fixture_zip64, embedded::zip_fixture_zip64_size), "numbers.txt",
         0},
        {"stub in front, offsets adjusted by zip -A",
         bytes_of(embedded::zip_fixture_sfx, embedded::zip_fixture_sfx_size), "numbers.txt", 0},
        {"stub in front, offsets as they were", std::string("MZ\x90\0 stub\0\0", 11) + infozip, "numbers.txt", 0},
        {"bytes after the archive", infozip + std::string(100, '\0'), "numbers.txt", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto archive = open(c.zip);
        ASSERT_TRUE(archive) << failure_of(archive);
        ASSERT_FALSE(archive->entries().empty());
        EXPECT_EQ(archive->entries()[0].name, c.name);
        EXPECT_EQ(archive->entries()[0].flags, c.flags);
        const auto content = read_entry(*archive, 0);
        ASSERT_TRUE(content) << failure_of(content);
        EXPECT_EQ(*content, numbers());
    }

    auto archive = open(infozip);
    ASSERT_TRUE(archive);
    const auto& entries = archive->entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].name, "random.bin");
    EXPECT_EQ(entries[1].method, installer::zip::k_stored);
    const auto random = read_entry(*archive, 1);
    ASSERT_TRUE(random) << failure_of(random); // its CRC-32 is checked on the way
    EXPECT_EQ(random->size(), 300u);
    // A directory is told by the slash at the end of its name; "dir/empty.txt" is just as empty
    // and yet a file.
    EXPECT_EQ(entries[2].name, "dir/");
    EXPECT_TRUE(entries[2].is_directory());
    // The fallback text keeps an error apart from an entry that is truly empty.
    EXPECT_EQ(read_entry(*archive, 2).value_or("failed"), "");
    EXPECT_EQ(entries[3].name, "dir/empty.txt");
    EXPECT_FALSE(entries[3].is_directory());
    EXPECT_EQ(read_entry(*archive, 3).value_or("failed"), "");
}

TEST_F(ZipArchiveTest, TheLastEndRecordIsTheArchiveOrNothing)
{
    const ZipEntry entry = test_support::stored_entry("a.txt", "content");
    // The first 20 of the 22 bytes of an end record, with every count, size and offset zero. The
    // last two, the length of the comment, are left for each use to add.
    const std::string record = std::string("PK\x05\x06", 4) + std::string(16, '\0');
    // A comment that holds what looks like the end record of an empty archive: that last
    // record is what the archive is, as other readers would take it.
    const std::string decoy = "note: " + record + std::string(2, '\0') + " end";
    // The record inside the comment has a comment length of zero and is followed by " end". Those
    // four bytes count as trailing data, which the reader accepts, so the search from the end
    // stops at this record and finds no entries.
    auto archive = open(zip_of({entry}, [&decoy](ZipArchive& a) { a.comment = decoy; }));
    ASSERT_TRUE(archive) << failure_of(archive);
    EXPECT_TRUE(archive->entries().empty());

    // The last record's comment runs past the end of the file: the earlier, sound record
    // is not read instead.
    const std::string past_end = "the last end of central directory record runs past the end of the file";
    struct Case {
        const char* what;
        std::string suffix;
    };
    const Case cases[] = {
        {"comment one byte too long", record + "\x05\x00" + "four"},
        {"comment of 65535 bytes", record + "\xFF\xFF" + "short"},
        {"record cut off after its signature", std::string("PK\x05\x06", 4) + "\x00\x00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The real end record still stands in front of each suffix. A reader that fell back to it
        // would open the archive and give an empty text here.
        EXPECT_EQ(failure_of(open(zip_of({entry}, [&c](ZipArchive& a) { a.suffix = c.suffix; }))), past_end);
    }
    // Sound bytes after the record are still fine.
    auto appended = open(zip_of({entry}, [](ZipArchive& a) { a.suffix = std::string(100, '\0'); }));
    ASSERT_TRUE(appended) << failure_of(appended);
    EXPECT_EQ(read_entry(*appended, 0).value_or("failed"), "content");
}

TEST_F(ZipArchiveTest, DecodesNamesFromCodePage437OrUtf8)
{
    auto cp437 = open(bytes_of(embedded::zip_fixture_cp437, embedded::zip_fixture_cp437_size));
    ASSERT_TRUE(cp437) << failure_of(cp437);
    ASSERT_EQ(cp437->entries().size(), 2u);
    // Stored as the single byte 0x82, which is é in code page 437.
    EXPECT_EQ(cp437->entries()[0].name, "café.txt");
    // Bytes 0x80 to 0xFF as one name, decoded by Python's cp437 codec.
    EXPECT_EQ(cp437->entries()[1].name,
              "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌"
              "█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0");

    auto utf8 = open(bytes_of(embedded::zip_fixture_utf8, embedded::zip_fixture_utf8_size));
    ASSERT_TRUE(utf8) << failure_of(utf8);
    ASSERT_EQ(utf8->entries().size(), 2u);
    EXPECT_EQ(utf8->entries()[0].name, "café/");
    EXPECT_TRUE(utf8->entries()[0].is_directory());
    EXPECT_EQ(utf8->entries()[1].name, "café/日本.txt");

    struct Case {
        std::string raw;
        std::uint16_t flags;
        std::string name;
        bool directory;
    };
    // Flag 0x0800 marks a name as UTF-8. The same byte 0xFF is malformed with it and becomes
    // U+FFFD; without it, it is the last character of code page 437, U+00A0. The literal is split
    // after `\xFF` because the `b` would otherwise be read as another hex digit. A backslash at
    // the end also makes a directory, and the name keeps it.
    const Case cases[] = {
        {"a\xFF" "b", 0x0800, "a\uFFFDb", false}, // malformed UTF-8 is replaced
        {"a\xFF" "b", 0, "a\u00A0b", false},
        {"folder\\", 0, "folder\\", true},
        {"", 0, "", false},
    };
    for (const Case& c : cases) {
        // Escapes the raw bytes, which need not be valid text in the test log.
        SCOPED_TRACE(testing::PrintToString(c.raw));
        ZipEntry entry = test_support::stored_entry(c.raw, "");
        entry.flags = c.flags;
        auto archive = open(zip_of({entry}));
        ASSERT_TRUE(archive) << failure_of(archive);
        EXPECT_EQ(archive->entries()[0].name, c.name);
        EXPECT_EQ(archive->entries()[0].is_directory(), c.directory);
    }
}

TEST_F(ZipArchiveTest, FollowsZip64RecordsAndFields)
{
    const std::string text = numbers();
    // One description serves all cases. Each takes a copy and changes only how sizes and offsets
    // are recorded.
    const ZipEntry deflated =
        test_support::compressed_entry("numbers.txt", installer::zip::k_deflate, test_support::raw_deflate(text), text);
    struct Case {
        const char* what;
        bool entry_zip64;
        bool data_descriptor;
        bool archive_zip64;
        std::string prefix;
    };
    const Case cases[] = {
        {"ZIP64 entry", true, false, false, ""},
        {"ZIP64 end records", false, false, true, ""},
        {"both", true, false, true, ""},
        {"both, with a data descriptor", true, true, true, ""},
        // The recorded offset of the ZIP64 end record misses by the stub's length.
        {"both, behind a stub", true, false, true, "#!/bin/sh\nexit 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZipEntry entry = deflated;
        entry.zip64 = c.entry_zip64;
        entry.data_descriptor = c.data_descriptor;
        auto archive = open(zip_of({entry}, [&c](ZipArchive& a) { a.prefix = c.prefix; a.zip64 = c.archive_zip64; }));
        ASSERT_TRUE(archive) << failure_of(archive);
        ASSERT_EQ(archive->entries().size(), 1u);
        // The real sizes must come out whether they were recorded in the 32-bit fields or in the
        // ZIP64 extra field.
        EXPECT_EQ(archive->entries()[0].compressed_size, deflated.compressed_size);
        EXPECT_EQ(archive->entries()[0].uncompressed_size, text.size());
        // The entry starts right behind the prefix, so the offset is a position in the file: 0
        // without a stub, 17 behind the two-line script.
        EXPECT_EQ(archive->entries()[0].local_header_offset, c.prefix.size());
        const auto content = read_entry(*archive, 0);
        ASSERT_TRUE(content) << failure_of(content);
        EXPECT_EQ(*content, text);
    }

    // No entries is a valid archive and not an error, with ordinary end records as well as with
    // ZIP64 ones.
    for (const bool zip64 : {false, true}) {
        auto empty = open(zip_of({}, [zip64](ZipArchive& a) {
            a.comment = "nothing here";
            a.zip64 = zip64;
        }));
        ASSERT_TRUE(empty) << failure_of(empty);
        EXPECT_TRUE(empty->entries().empty());
    }
}

TEST_F(ZipArchiveTest, RefusesBrokenDirectories)
{
    const ZipEntry entry = test_support::stored_entry("a.txt", "content");
    const std::string good = zip_of({entry});
    // One more than a signed 64-bit file offset can hold.
    constexpr std::uint64_t k_huge = std::uint64_t{1} << 63;
    const auto replaced = [](std::string bytes, std::string_view from, std::string_view to) {
        // Swaps the first match only, and with text of equal length, so no offset in the archive
        // moves. `from` has to occur in the bytes: otherwise `replace` throws.
        bytes.replace(bytes.find(from), from.size(), to);
        return bytes;
    };
    ZipEntry padded = entry;
    // Makes the directory 46 + 5 + 100 = 151 bytes long. Two entries need at least 2 × 46 = 92, so
    // a claimed count of 2 is plausible by size, and the fault shows only when the second header
    // is not there.
    padded.directory_extra = std::string(100, '\0');
    ZipEntry missing_zip64 = entry;
    // All ones in the 32-bit field mean that the true size is in the ZIP64 extra field, which this
    // entry does not have.
    missing_zip64.compressed_size = 0xFFFFFFFF;
    ZipEntry short_zip64 = missing_zip64;
    // The ZIP64 field, id 1, with a declared length of 4 and four bytes of content, where a 64-bit
    // size takes eight.
    short_zip64.directory_extra = std::string("\x01\x00\x04\x00\0\0\0\0", 8);

    struct Case {
        const char* what;
        std::string zip;
        std::string failure;
    };
    const std::string no_end = "could not find the end of central directory record";
    const std::string split = "archives split over several disks are not supported";
    const std::string outside = "central directory lies outside the file";
    const std::string too_small = "central directory is too small for its entry count";
    const std::string malformed = "central directory entry is malformed";
    // Counts, sizes and offsets come from the file and must be held against its real size before
    // use. 65,535 entries need over 3 million bytes of directory, and 51 are there. A directory of
    // 46 + 5 - 2 = 49 bytes ends inside its only entry. The ZIP64 values are chosen so that plain
    // 64-bit arithmetic wraps around: 2^62 entries times 46 bytes, or the largest size added to
    // any offset. An empty failure text means that the archive must open.
    const Case cases[] = {
        {"empty file", "", no_end},
        {"not an archive", std::string(1000, 'x'), no_end},
        {"second disk", zip_of({entry}, [](ZipArchive& a) { a.disk = 1; }), split},
        {"second disk in ZIP64", zip_of({entry}, [](ZipArchive& a) { a.zip64 = true; a.disk = 1; }), split},
        {"directory past the end", zip_of({entry}, [](ZipArchive& a) { a.directory_offset = 1'000'000; }),
         outside},
        {"directory larger than the file", zip_of({entry}, [](ZipArchive& a) { a.directory_size = 1'000'000; }),
         outside},
        {"65535 entries in one entry's bytes", zip_of({entry}, [](ZipArchive& a) { a.entry_count = 65'535; }),
         too_small},
        {"more entries than there are", zip_of({padded}, [](ZipArchive& a) { a.entry_count = 2; }), malformed},
        {"entry running past the directory",
         zip_of({entry}, [](ZipArchive& a) { a.directory_size = 46 + 5 - 2; }), malformed},
        {"directory header without signature", replaced(good, "PK\x01\x02", "PK\x01\x09"), malformed},
        {"ZIP64 entry count beyond reason",
         zip_of({entry}, [](ZipArchive& a) { a.zip64 = true; a.entry_count = std::uint64_t{1} << 62; }),
         too_small},
        {"ZIP64 directory offset beyond reason",
         zip_of({entry}, [&](ZipArchive& a) { a.zip64 = true; a.directory_offset = k_huge; }), outside},
        {"ZIP64 directory size beyond reason",
         zip_of({entry}, [](ZipArchive& a) { a.zip64 = true; a.directory_size = ~std::uint64_t{0}; }), outside},
        // Bytes that look like a ZIP64 locator of a second disk in front of an end record
        // that needs no ZIP64 values are not one; in front of one that does, they are a
        // broken locator, not a split archive.
        // (push_back: GCC 12 at -O3 sees a false overlap in assigning "x")
        {"stray locator", zip_of({entry}, [](ZipArchive& a) { a.comment.push_back('x'); a.stray_locator = true; }), ""},
        {"stray locator before saturated sizes",
         zip_of({entry}, [](ZipArchive& a) { a.stray_locator = true; a.directory_size = 0xFFFFFFFF; }),
         "ZIP64 end of central directory locator is malformed"},
        {"ZIP64 end record missing",
         replaced(zip_of({entry}, [](ZipArchive& a) { a.zip64 = true; }), "PK\x06\x06", "PK\x06\x09"),
         "could not find the ZIP64 end of central directory record"},
        {"ZIP64 extra field missing", zip_of({missing_zip64}),
         "ZIP64 extra field is missing"},
        {"ZIP64 extra field too short", zip_of({short_zip64}),
         "ZIP64 extra field is too short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failure_of(open(c.zip)), c.failure);
    }

    const std::string real = bytes_of(embedded::zip_fixture_infozip, embedded::zip_fixture_infozip_size);
    // Every shorter length, from nothing up to one byte less than the whole. Even the last cut
    // must fail, because the archive ends in a comment that then runs past the end of the file.
    for (std::size_t size = 0; size < real.size(); ++size) {
        SCOPED_TRACE(size);
        // Which check refuses a cut depends on where it falls, so only the refusal is tested, not
        // its text.
        EXPECT_FALSE(open(std::string_view(real).substr(0, size)));
    }
}

TEST_F(ZipArchiveTest, RefusesEntriesItCannotOrMustNotRead)
{
    const ZipEntry entry = test_support::stored_entry("a.txt", "content");
    const auto with = [&entry](auto change) {
        // Works on a copy, so `entry` stays sound for the next case and for the check after the
        // loop.
        ZipEntry changed = entry;
        change(changed);
        return changed;
    };
    struct Case {
        const char* what;
        ZipEntry entry;
        std::string failure;
    };
    const std::string password = "Password required to decrypt file";
    const std::string unsupported = "Compression method not supported";
    // All these archives open; the fault shows only when the entry is asked for. The sound archive
    // is 115 bytes long: 42 for the local entry, 51 for the directory and 22 for the end record.
    // At offset 90 only 25 bytes are left, fewer than the 30 of a local header. Offset 4 lies
    // inside the first header, past its signature.
    const Case cases[] = {
        {"encrypted", with([](ZipEntry& e) { e.flags = 0x0001; }), password},
        {"strongly encrypted", with([](ZipEntry& e) { e.flags = 0x0040; }), password},
        {"AES", with([](ZipEntry& e) {
             e.flags = 0x0001;
             // Method 99 stands for AES encryption and is no compression method. With the
             // encryption flag set, the answer must be the missing password and not an unsupported
             // method.
             e.method = 99;
         }),
         password},
        {"PPMd", with([](ZipEntry& e) { e.method = 98; }), unsupported},
        {"imploded", with([](ZipEntry& e) { e.method = 6; }), unsupported},
        {"local header past the end", with([](ZipEntry& e) { e.local_header_offset = 1'000'000; }),
         "local header lies outside the file"},
        {"local header offset at the end of the file", with([](ZipEntry& e) { e.local_header_offset = 90; }),
         "local header lies outside the file"},
        {"no local header there", with([](ZipEntry& e) { e.local_header_offset = 4; }),
         "local header signature is missing"},
        {"data past the end",
         with([](ZipEntry& e) {
             // Not left as stored: its compressed and uncompressed sizes would then differ, which
             // is a failure of its own and would hide the one meant here.
             e.method = installer::zip::k_deflate;
             e.compressed_size = 1'000'000;
         }),
         "entry data lies outside the file"},
        {"ZIP64 data past the end",
         with([](ZipEntry& e) {
             e.method = installer::zip::k_deflate;
             e.zip64 = true;
             // Added to the position of the data, this size wraps around to a small number, so a
             // check that simply sums the two would let it through.
             e.compressed_size = ~std::uint64_t{0};
         }),
         "entry data lies outside the file"},
        {"data running into the directory",
         with([](ZipEntry& e) { e.compressed_size = e.uncompressed_size = 20; }),
         "entry data runs into the central directory"},
        {"stored sizes that differ", with([](ZipEntry& e) { e.uncompressed_size = 8; }),
         "stored entry's compressed and uncompressed sizes differ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto archive = open(zip_of({c.entry}));
        ASSERT_TRUE(archive) << failure_of(archive);
        // Nothing is read here: each of these faults must be found before a reader is handed out.
        EXPECT_EQ(failure_of(archive->open_entry(0)), c.failure);
    }

    auto archive = open(zip_of({entry}));
    ASSERT_TRUE(archive);
    EXPECT_EQ(failure_of(archive->open_entry(1)), "no entry with index 1");
}

// The entries of methods.zip taken apart, so their real compressed data can be put into
// archives whose directory says something else.
class ZipSevenZipData : public ZipArchiveTest {
protected:
    void SetUp() override
    {
        // Kept for the whole test, because the offsets in `entries_` refer to these bytes.
        zip_ = bytes_of(embedded::zip_fixture_methods, embedded::zip_fixture_methods_size);
        auto archive = open(zip_);
        // A fatal failure here keeps the test body from running without entries.
        ASSERT_TRUE(archive) << failure_of(archive);
        // A copy, as the archive itself ends with this function.
        entries_ = archive->entries();
    }

    // The entry called `name`, as the writer would put it down unchanged.
    [[nodiscard]] ZipEntry entry(std::string_view name) const
    {
        for (const Entry& e : entries_) {
            if (e.name != name) continue;
            ZipEntry out;
            out.name = e.name;
            // The compressed bytes as they stand in the file, taken from behind the entry's local
            // header without being unpacked.
            out.data = test_support::stored_data(zip_, e.local_header_offset, e.compressed_size);
            out.method = e.method;
            // Matters for `lzma.txt`, whose flag announces an end marker in the data; without it
            // the same bytes would be read under the other rule.
            out.flags = e.flags;
            out.crc32 = e.crc32;
            out.compressed_size = e.compressed_size;
            out.uncompressed_size = e.uncompressed_size;
            return out;
        }
        // A misspelt name stops the test with this text instead of going on with an empty entry.
        throw std::runtime_error("no entry " + std::string(name));
    }

    std::string zip_;
    std::vector<Entry> entries_;
};

TEST_F(ZipSevenZipData, FailsWhenTheDataDisagreesWithTheDirectory)
{
    const std::string checksum = "Invalid checksum";
    const std::string past = "entry data runs past its declared size";
    const std::string short_of = "entry data ends before its declared size";
    const std::string cut = "compressed data ends before the entry does";
    // One expected text for each of the four changes made below, in the same order.
    struct Case {
        std::string name;
        std::string crc_off;
        std::string size_smaller;
        std::string size_larger;
        std::string data_cut;
    };
    // Without an end marker LZMA stops at the declared size, where only an end marker
    // may follow, so a smaller size makes the rest corrupt data.
    const Case cases[] = {
        {"bzip2.txt", checksum, past, short_of, cut},
        {"deflate.txt", checksum, past, short_of, cut},
        {"deflate64.txt", checksum, past, short_of, "corrupt Deflate64 data: the data ends early"},
        {"lzma-no-eos.txt", checksum, "corrupt LZMA data", cut, cut},
        {"lzma.txt", checksum, past, short_of, cut},
        {"xz.txt", checksum, past, short_of, cut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ZipEntry real = entry(c.name);
        // The unchanged entry has to read well first. Otherwise the failures that follow could
        // come from the way it was taken apart.
        const auto content = read_single(real);
        ASSERT_TRUE(content) << failure_of(content);
        EXPECT_EQ(*content, numbers());

        ZipEntry changed = real;
        // One bit is enough, and the data stays intact: the content is complete and only the
        // comparison at the end can fail.
        changed.crc32 ^= 1;
        EXPECT_EQ(failure_of(read_single(changed)), c.crc_off);
        changed = real;
        // The data still gives 1,892 bytes while 1,891 are declared; further down it is 1,893.
        // Only the declared size changes, never the data.
        --changed.uncompressed_size;
        EXPECT_EQ(failure_of(read_single(changed)), c.size_smaller);
        changed = real;
        ++changed.uncompressed_size;
        EXPECT_EQ(failure_of(read_single(changed)), c.size_larger);
        changed = real;
        changed.data.resize(changed.data.size() / 2);
        // The recorded size follows the cut, so the bounds are right and it is the decoder that
        // runs out of data. Left alone, the old size would take in bytes behind the entry.
        changed.compressed_size = changed.data.size();
        EXPECT_EQ(failure_of(read_single(changed)), c.data_cut);
    }
}

TEST_F(ZipSevenZipData, CorruptedDataNeverReadsAsGood)
{
    for (const char* name :
         {"bzip2.txt", "deflate.txt", "deflate64.txt", "lzma-no-eos.txt", "lzma.txt", "stored.txt", "xz.txt"}) {
        SCOPED_TRACE(name);
        // One archive with a copy of the entry for every byte, that byte's bit flipped.
        const ZipEntry real = entry(name);
        ZipArchive damaged;
        for (std::size_t at = 0; at < real.data.size(); ++at) {
            ZipEntry copy = real;
            // The bit moves along with the position: byte 0 has bit 0 flipped, byte 11 has bit 3.
            // All eight positions get their turn without eight times the entries.
            copy.data[at] = static_cast<char>(copy.data[at] ^ (1 << (at % 8)));
            damaged.entries.push_back(std::move(copy));
        }
        auto archive = open(test_support::write_zip(damaged));
        ASSERT_TRUE(archive) << failure_of(archive);
        int failures = 0;
        for (std::size_t i = 0; i < archive->entries().size(); ++i) {
            SCOPED_TRACE(i);
            const auto content = read_entry(*archive, i);
            // Reading well is allowed, since a format may have bits that do not affect the result,
            // but then the content must be exactly right. Wrong content without an error is what
            // must not happen.
            if (content) {
                EXPECT_EQ(*content, numbers());
            } else {
                ++failures;
            }
        }
        // Shows that damage was noticed at all; without it, a loop over no entries would pass.
        EXPECT_GT(failures, 0);
    }
}

TEST_F(ZipSevenZipData, LzmaDictionaryIsBoundedByTheEntry)
{
    // A header asking for a 4 GiB dictionary: the entry is small, so a small one will do.
    ZipEntry greedy = entry("lzma.txt");
    // In a zip entry, LZMA data starts with a four-byte header and one properties byte; the
    // dictionary size is the four bytes after that, at offset 5.
    greedy.data.replace(5, 4, "\xFF\xFF\xFF\xFF");
    const auto content = read_single(greedy);
    ASSERT_TRUE(content) << failure_of(content);
    EXPECT_EQ(*content, numbers());

    // With a huge entry behind it, the dictionary would really be that large.
    greedy.zip64 = true;
    // 1 TiB, which does not fit the 32-bit field and so needs the ZIP64 one. The dictionary need
    // not exceed the entry, but here that no longer brings it down, and the entry must be refused
    // before so much memory is asked for.
    greedy.uncompressed_size = std::uint64_t{1} << 40;
    EXPECT_EQ(failure_of(read_single(greedy)), "LZMA data needs a dictionary larger than 64 MiB");

    ZipEntry cut = entry("lzma.txt");
    // Six of the nine bytes before the compressed data, so the dictionary size itself is cut off.
    cut.data.resize(6);
    cut.compressed_size = 6;
    EXPECT_EQ(failure_of(read_single(cut)), "LZMA header is cut short");
}

// Deflated entries of every size, around the 1 MiB where small ones were once inflated
// whole by a second decoder, and for data that stores badly or squeezes well: the bytes
// are the entry's, and a wrong checksum or size is found at every size.
TEST_F(ZipArchiveTest, DeflatedEntriesReadTheSameAtEverySize)
{
    std::string noisy;
    // A simple generator with a fixed start, so every run has the same bytes. The top byte of each
    // state is taken because the low bits of such a generator repeat quickly. It stops at 2^20 + 2
    // bytes, one more than the largest size below.
    for (std::uint32_t x = 1; noisy.size() < (1 << 20) + 2; x = x * 1103515245 + 12345)
        noisy += static_cast<char>(x >> 24);
    // 1,288,895 bytes, enough for the largest size as well.
    const std::string text = numbers(200'000);
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{(1 << 20) - 1}, std::size_t{1 << 20},
                                   std::size_t{(1 << 20) + 1}}) {
        for (const std::string* source : std::array<const std::string*, 2>{&noisy, &text}) {
            SCOPED_TRACE(std::to_string(size) + (source == &noisy ? " noisy" : " text"));
            const std::string content = source->substr(0, size);
            // `substr` silently gives less when the source is too short, and the test would then
            // miss the size it is about.
            ASSERT_EQ(content.size(), size);
            const ZipEntry real = test_support::compressed_entry("a.bin", installer::zip::k_deflate,
                                                                 test_support::raw_deflate(content), content);
            const auto read = read_single(real);
            ASSERT_TRUE(read) << failure_of(read);
            // Compared inside `EXPECT_TRUE`, so that a mismatch does not print two strings of up
            // to a mebibyte.
            EXPECT_TRUE(*read == content);

            ZipEntry changed = real;
            changed.crc32 ^= 1;
            EXPECT_EQ(failure_of(read_single(changed)), "Invalid checksum");
            changed = real;
            ++changed.uncompressed_size;
            EXPECT_EQ(failure_of(read_single(changed)), "entry data ends before its declared size");
            // An empty entry has no smaller size: taking one off zero would wrap to the largest
            // number and test something else.
            if (size > 0) {
                changed = real;
                --changed.uncompressed_size;
                EXPECT_EQ(failure_of(read_single(changed)), "entry data runs past its declared size");
            }
        }
    }
}

// Regression: a small entry went to a second decoder whole, which took the fixed code's
// unused length symbol 286 as a length of 258, so this stream installed while zlib,
// unzip and bsdtar all refuse it. Its size and checksum are those of what that decoder
// made of it: 'a', then 258 more copies of it.
TEST_F(ZipArchiveTest, RefusesADeflateStreamThatOnlyALenientDecoderReads)
{
    // Read bit by bit, this is a final block in the fixed code, the literal 'a', length symbol
    // 286, distance 1 and the end of the block. The length 4 is given because the last byte is
    // zero.
    const std::string stream("\x4b\x1c\x03\x00", 4);
    const std::string made(259, 'a');
    // With the size and checksum of the lenient result in place, neither can be the reason for a
    // refusal; only the stream itself can.
    const ZipEntry entry = test_support::compressed_entry("a.txt", installer::zip::k_deflate, stream, made);
    const auto read = read_single(entry);
    ASSERT_FALSE(read);
    // Searches for a part of the message, so the words around it may differ.
    EXPECT_NE(failure_of(read).find("invalid literal/length code"), std::string::npos) << failure_of(read);
}

TEST_F(ZipArchiveTest, StopsAnEntryAtItsDeclaredSize)
{
    // 16 MiB of zeros squeezed into a few kilobytes, declared as 1000 bytes.
    const std::string zeros(16 << 20, '\0');
    // The size and checksum are those of the first 1000 zeros, so what is handed out is right as
    // far as it goes and only the surplus can be the fault.
    ZipEntry bomb = test_support::compressed_entry("bomb", installer::zip::k_deflate, test_support::raw_deflate(zeros),
                                                   zeros.substr(0, 1000));
    auto archive = open(zip_of({bomb}));
    ASSERT_TRUE(archive);
    auto reader = archive->open_entry(0);
    ASSERT_TRUE(reader);
    std::vector<char> buffer(65'536);
    std::size_t total = 0;
    // Declared outside the loop because the result that ends it is checked afterwards.
    core::Result<std::size_t> got;
    while ((got = reader->read(buffer)) && *got > 0) total += *got;
    // Exactly the declared bytes are given out before the error, although the buffer had room for
    // 65,536 and the data for far more.
    EXPECT_EQ(total, 1000u);
    EXPECT_EQ(failure_of(got), "entry data runs past its declared size");
    // The failure sticks.
    EXPECT_EQ(failure_of(reader->read(buffer)), "entry data runs past its declared size");

    // A size of nearly 2^64 allocates nothing by it; the data just ends short of it.
    const std::string text = numbers();
    ZipEntry claim =
        test_support::compressed_entry("claim", installer::zip::k_deflate, test_support::raw_deflate(text), text);
    // A size this large has no place in the 32-bit field.
    claim.zip64 = true;
    claim.uncompressed_size = ~std::uint64_t{0};
    EXPECT_EQ(failure_of(read_single(claim)), "entry data ends before its declared size");
}

TEST_F(ZipArchiveTest, OverlappingEntriesEachReadOnce)
{
    // Two directory entries share one local header, and a third claims the first
    // entry's header as its data and beyond, up to the directory.
    const std::string text = numbers();
    ZipEntry first = test_support::compressed_entry("first", installer::zip::k_deflate,
                                                    test_support::raw_deflate(text), text);
    ZipEntry second = first;
    second.name = "second";
    // Points at the header of `first`, which opens the file. The data is cleared so that the
    // writer does not put down a second copy.
    second.local_header_offset = 0;
    second.data.clear();
    const std::string archive_bytes = zip_of({first, second});
    auto archive = open(archive_bytes);
    ASSERT_TRUE(archive) << failure_of(archive);
    // Each index gets its own reader, so reading the shared data through one entry must not use it
    // up for the other.
    for (std::size_t i = 0; i < 2; ++i) {
        const auto content = read_entry(*archive, i);
        ASSERT_TRUE(content) << failure_of(content);
        EXPECT_EQ(*content, text);
    }

    ZipEntry itself = test_support::stored_entry("itself", "");
    // Stored, so both sizes have to agree to get past that check. The data would begin at byte 35,
    // behind the 30-byte header and the five letters of "first", and reach 40 bytes past the
    // compressed data of `first`, into the directory.
    itself.compressed_size = itself.uncompressed_size = first.data.size() + 40;
    itself.local_header_offset = 0;
    auto containing = open(zip_of({first, itself}));
    ASSERT_TRUE(containing) << failure_of(containing);
    EXPECT_EQ(failure_of(containing->open_entry(1)), "entry data runs into the central directory");
}

TEST_F(ZipArchiveTest, ReaderOutlivesAMoveOfItsArchiveAndEndsForGood)
{
    const std::string text = numbers();
    auto archive = open(zip_of({test_support::stored_entry("a.txt", text)}));
    ASSERT_TRUE(archive);
    auto reader = archive->open_entry(0);
    ASSERT_TRUE(reader);
    std::vector<char> buffer(100);
    // Stops 100 bytes into an entry of 1,892, so that the move below happens while the reader is
    // in the middle of it.
    ASSERT_EQ(reader->read(buffer).value_or(0), 100u);

    // `archive` is left moved-from here. The reader must have what it needs on its own and not
    // point back into that object.
    Archive moved = std::move(*archive);
    // Starts with the bytes read before the move, so the comparison at the end also shows that no
    // byte was lost or repeated across it.
    std::string content(buffer.data(), 100);
    for (;;) {
        auto got = reader->read(buffer);
        ASSERT_TRUE(got) << failure_of(got);
        if (*got == 0) break;
        content.append(buffer.data(), *got);
    }
    EXPECT_EQ(content, text);
    // Reading on after the end gives zero again. The fallback of 1 keeps an error from passing as
    // that zero.
    EXPECT_EQ(reader->read(buffer).value_or(1), 0u);
}

} // namespace
