/*
 * Reads ZIP archives: Archive::open finds the end record near the end of the file, lets a ZIP64
 * record replace its values, works out where the central directory starts and turns it into a list
 * of Entry values. Archive::open_entry then checks one entry's local header and data range, picks
 * the decoder for its method and returns an EntryReader. Reading pulls compressed blocks of up to
 * 64 KiB through that decoder and counts the output against the declared size and CRC-32. Those
 * are settled only when the decoder reports its end, so a caller has to read until it gets 0. A
 * reader borrows the archive's file and must not outlive it.
 */
#include "installer/zip_archive.hpp"

#include "core/unicode.hpp"
#include "installer/deflate64.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#define ZLIB_CONST
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

namespace installer::zip {

namespace {

// Signatures as u32 reads them, low byte first: 0x04034b50 stands in the file as 50 4B 03 04, "PK"
// and two more bytes.
constexpr std::uint32_t k_local_header_signature = 0x04034b50;
constexpr std::uint32_t k_directory_header_signature = 0x02014b50;
constexpr std::uint32_t k_end_record_signature = 0x06054b50;
constexpr std::uint32_t k_zip64_end_record_signature = 0x06064b50;
constexpr std::uint32_t k_zip64_locator_signature = 0x07064b50;

// Sizes of the fixed parts only. Names, extra fields and comments follow them, with their lengths
// given inside the fixed part.
constexpr std::size_t k_local_header_size = 30;
constexpr std::size_t k_directory_header_size = 46;
constexpr std::size_t k_end_record_size = 22;
constexpr std::size_t k_zip64_end_record_size = 56;
constexpr std::size_t k_zip64_locator_size = 20;
// The comment's length is a 16-bit field, which bounds how far back the end record is searched
// for.
constexpr std::size_t k_max_comment_size = 0xFFFF;

// Bits of an entry's general purpose flags. Bit 1 has this meaning only for LZMA entries; other
// methods use it differently, so it is looked at only when an LZMA decoder is made.
constexpr std::uint16_t k_flag_encrypted = 1u << 0;
constexpr std::uint16_t k_flag_lzma_end_marker = 1u << 1;
constexpr std::uint16_t k_flag_strong_encryption = 1u << 6;
constexpr std::uint16_t k_flag_utf8 = 1u << 11;

constexpr std::uint16_t k_zip64_extra_id = 0x0001;

// Used both for the window over the central directory and for an entry's compressed input. It must
// stay above 65,535, the longest name or extra field, for the directory window to remain the
// larger of the two.
constexpr std::size_t k_input_buffer_size = 65'536;

// Reads a little-endian value: bytes 34 12 give 0x1234. The caller must know that `at + 1` is
// inside `bytes`, as nothing is checked here. Going through unsigned char keeps a byte such as
// 0xF0 from being sign-extended over the other half.
std::uint16_t u16(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t u32(std::string_view bytes, std::size_t at)
{
    // The upper half is widened before the shift: a 16-bit value would be promoted to int, where
    // shifting 0xFFFF by 16 overflows.
    return static_cast<std::uint32_t>(u16(bytes, at)) | static_cast<std::uint32_t>(u16(bytes, at + 2)) << 16;
}

std::uint64_t u64(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint64_t>(u32(bytes, at)) | static_cast<std::uint64_t>(u32(bytes, at + 4)) << 32;
}

// Reads exactly `buffer.size()` bytes at `offset`.
core::Result<> read_exactly(platform::File& file, std::uint64_t offset, std::span<char> buffer)
{
    // A short read becomes a failure, so callers may parse the whole buffer without looking at a
    // count.
    const std::size_t got = TRY(file.read_at(offset, buffer));
    if (got != buffer.size()) return core::fail("unexpected end of file");
    return {};
}

// Code page 437 from 0x80 up; below that it is ASCII.
constexpr std::array<char16_t, 128> k_cp437_high = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Gives an entry's name as UTF-8. With flag bit 11 the bytes already are UTF-8 and malformed ones
// are replaced rather than refused; without it they are code page 437, where byte 0x82 takes index
// 2 of the table, U+00E9. The result can be longer than `raw`, since a high byte becomes two or
// three.
std::string decode_name(std::string_view raw, std::uint16_t flags)
{
    if ((flags & k_flag_utf8) != 0) return core::lossy_utf8(raw);
    std::string name;
    name.reserve(raw.size());
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            name.push_back(c);
        } else {
            core::append_utf8(name, k_cp437_high[byte - 0x80]);
        }
    }
    return name;
}

// Serves the central directory piece by piece through a window of at most 64 KiB, so a
// directory is never held whole.
class DirectoryReader {
public:
    DirectoryReader(platform::File& file, std::uint64_t end) : file_(file), end_(end) {}

    // The `count` bytes at `offset`, which the caller has checked lie before the end.
    // Valid until the next call.
    core::Result<std::string_view> bytes(std::uint64_t offset, std::size_t count)
    {
        // The window is kept only if it covers the whole range; otherwise it is reloaded from
        // `offset` on, also when going backwards, as the second walk over the directory does. With
        // a window over 0 to 65,535, asking for 46 bytes at 65,500 reloads from 65,500. The load
        // stops at `end_`, so nothing past the directory is read.
        if (offset < start_ || offset + count > start_ + window_.size()) {
            const std::uint64_t wanted = std::max<std::uint64_t>(count, k_input_buffer_size);
            window_.resize(static_cast<std::size_t>(std::min(wanted, end_ - offset)));
            start_ = offset;
            if (auto read = read_exactly(file_, offset, window_); !read) {
                // The buffer may be partly filled after a failed read; emptying it keeps a later
                // call from serving those bytes.
                window_.clear();
                return core::fail(std::move(read.error()));
            }
        }
        return std::string_view(window_).substr(static_cast<std::size_t>(offset - start_), count);
    }

private:
    platform::File& file_;
    std::uint64_t end_;
    std::uint64_t start_ = 0;
    std::string window_;
};

// The fields are wide enough for both the plain and the ZIP64 record, so one can replace the other
// in place. In a plain record 0xFFFF or 0xFFFFFFFF may mean that the real value is in the ZIP64
// record.
struct EndRecord {
    std::uint64_t position = 0; // where its signature is
    std::uint32_t disk = 0;
    std::uint32_t directory_disk = 0;
    std::uint64_t entries_on_disk = 0;
    std::uint64_t entries = 0;
    std::uint64_t directory_size = 0;
    std::uint64_t directory_offset = 0;
};

core::Result<EndRecord> find_end_record(platform::File& file, std::uint64_t file_size)
{
    if (file_size < k_end_record_size) return core::fail("could not find the end of central directory record");
    // At most 22 + 65,535 = 65,557 bytes are read, enough for a record with the longest comment at
    // the very end of the file.
    const auto tail_size = static_cast<std::size_t>(
        std::min<std::uint64_t>(file_size, k_end_record_size + k_max_comment_size));
    const std::uint64_t tail_start = file_size - tail_size;
    std::string tail(tail_size, '\0');
    TRY(read_exactly(file, tail_start, tail));

    // The archive is what its last end record says. An earlier record (one inside the
    // comment, say) is never taken instead: a reader that takes the last one would see
    // another archive. Bytes may follow the record's comment; a record that runs past the
    // end of the file is refused.
    std::optional<std::size_t> found;
    // Goes from the last place where four bytes fit down to 0. The condition decrements before the
    // body runs, so a 22-byte tail starts at 19 and first looks at 18. The tail is never shorter
    // than 22 bytes, so the start value can't wrap.
    for (std::size_t at = tail_size - 4 + 1; at-- > 0;) {
        if (u32(tail, at) == k_end_record_signature) {
            found = at;
            break;
        }
    }
    if (!found) return core::fail("could not find the end of central directory record");
    // The first test makes sure that the comment length at offset 20 can be read and that the
    // subtraction in the second can't wrap. With 30 bytes left, a comment length of 8 passes and 9
    // is refused; anything beyond the comment is allowed.
    if (tail_size - *found < k_end_record_size ||
        tail_size - *found - k_end_record_size < u16(tail, *found + 20)) {
        return core::fail("the last end of central directory record runs past the end of the file");
    }
    const std::size_t at = *found;
    // The position is turned from an index in the tail into an offset in the file, which the ZIP64
    // search and the placing of the directory build on.
    return EndRecord{
        .position = tail_start + at,
        .disk = u16(tail, at + 4),
        .directory_disk = u16(tail, at + 6),
        .entries_on_disk = u16(tail, at + 8),
        .entries = u16(tail, at + 10),
        .directory_size = u32(tail, at + 12),
        .directory_offset = u32(tail, at + 16),
    };
}

// Tells whether a field is saturated. It is asked only after a locator signature was seen: without
// a locator the values are taken literally, so a plain archive with exactly 65,535 entries still
// opens.
bool needs_zip64(const EndRecord& end)
{
    return end.disk == 0xFFFF || end.directory_disk == 0xFFFF || end.entries_on_disk == 0xFFFF ||
           end.entries == 0xFFFF || end.directory_size == 0xFFFFFFFF || end.directory_offset == 0xFFFFFFFF;
}

// Replaces the end record's fields by those of the ZIP64 end record, if the archive has
// one. Moves `end.position` to the ZIP64 record, where the central directory then ends.
core::Result<> apply_zip64_end_record(platform::File& file, EndRecord& end)
{
    // With fewer than 20 bytes in front of the record there is no room for a locator, which simply
    // means a plain archive.
    if (end.position < k_zip64_locator_size) return {};
    std::array<char, k_zip64_locator_size> locator{};
    const std::uint64_t locator_position = end.position - k_zip64_locator_size;
    TRY(read_exactly(file, locator_position, locator));
    const std::string_view locator_bytes(locator.data(), locator.size());
    if (u32(locator_bytes, 0) != k_zip64_locator_signature) return {};

    // Offset 4 holds the disk with the ZIP64 end record and offset 16 the number of disks; a total
    // of 0 is accepted like 1.
    if (u32(locator_bytes, 4) != 0 || u32(locator_bytes, 16) > 1) {
        // A split archive says so in its end record too, unless the disk numbers are
        // saturated there. Otherwise the locator contradicts the end record: bytes that
        // merely look like one are harmless while nothing needs ZIP64 values.
        if (end.disk == 0xFFFF || end.directory_disk == 0xFFFF) {
            return core::fail("archives split over several disks are not supported");
        }
        if (needs_zip64(end)) return core::fail("ZIP64 end of central directory locator is malformed");
        return {};
    }
    // The recorded offset is wrong when bytes were put in front of the archive; then the
    // record is found right before the locator (if it has no extensible data).
    const std::uint64_t recorded = u64(locator_bytes, 8);
    // Two places to try, in order: the recorded one, then the one right before the locator. An
    // empty slot is a place where the 56-byte record would not fit ahead of the locator.
    std::optional<std::uint64_t> candidates[] = {std::nullopt, std::nullopt};
    // The comparison comes first so that the subtraction can't wrap for an offset beyond the
    // locator.
    if (recorded <= locator_position && locator_position - recorded >= k_zip64_end_record_size) {
        candidates[0] = recorded;
    }
    // For a locator at 1,000 this gives 944.
    if (locator_position >= k_zip64_end_record_size) candidates[1] = locator_position - k_zip64_end_record_size;

    for (const auto& candidate : candidates) {
        if (!candidate) continue;
        std::array<char, k_zip64_end_record_size> record{};
        TRY(read_exactly(file, *candidate, record));
        const std::string_view bytes(record.data(), record.size());
        // A wrong signature only moves on to the next place, while a failed read above ends the
        // search with an error.
        if (u32(bytes, 0) != k_zip64_end_record_signature) continue;
        // All fields are taken over, also those that were not saturated, so the values come from a
        // single record.
        end = EndRecord{
            .position = *candidate,
            .disk = u32(bytes, 16),
            .directory_disk = u32(bytes, 20),
            .entries_on_disk = u64(bytes, 24),
            .entries = u64(bytes, 32),
            .directory_size = u64(bytes, 40),
            .directory_offset = u64(bytes, 48),
        };
        return {};
    }
    // A stray locator signature is harmless as long as nothing needs the ZIP64 values.
    if (needs_zip64(end)) return core::fail("could not find the ZIP64 end of central directory record");
    return {};
}

// One directory record's values before they become an Entry. Sizes and offset are 64-bit so that
// the ZIP64 extra field can overwrite them; the offset is still as recorded, without the shift for
// bytes in front of the archive.
struct DirectoryHeader {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint32_t disk = 0;
    std::uint64_t local_header_offset = 0;
};

// Takes the 64-bit values of the fields saturated in the header from the ZIP64 extra
// field, which holds exactly those fields, in this order.
core::Result<> apply_zip64_extra(std::string_view extra, DirectoryHeader& header)
{
    // Which values are saturated decides both whether the extra field is needed and how it is laid
    // out. With none saturated the extra data is not parsed, so a damaged extra field does no harm
    // there.
    const bool need_uncompressed = header.uncompressed_size == 0xFFFFFFFF;
    const bool need_compressed = header.compressed_size == 0xFFFFFFFF;
    const bool need_offset = header.local_header_offset == 0xFFFFFFFF;
    const bool need_disk = header.disk == 0xFFFF;
    if (!need_uncompressed && !need_compressed && !need_offset && !need_disk) return {};

    // Extra data is a run of blocks: a 2-byte id, a 2-byte length, then the content. A block that
    // claims more than is left ends the search, which then counts as a missing ZIP64 field.
    while (extra.size() >= 4) {
        const std::uint16_t id = u16(extra, 0);
        const std::uint16_t size = u16(extra, 2);
        if (size > extra.size() - 4) break;
        std::string_view field = extra.substr(4, size);
        extra.remove_prefix(4 + std::size_t{size});
        if (id != k_zip64_extra_id) continue;

        // Takes the next 8 bytes off the front of the field, so each value's place depends on
        // those taken before it. If only the uncompressed size and the offset are saturated, they
        // are bytes 0 to 7 and 8 to 15.
        const auto take64 = [&field](std::uint64_t& value) {
            if (field.size() < 8) return false;
            value = u64(field, 0);
            field.remove_prefix(8);
            return true;
        };
        // The order of these three tests is the order in the file; swapping them would hand values
        // to the wrong fields. A value that is not needed is skipped without using up any bytes.
        if ((need_uncompressed && !take64(header.uncompressed_size)) ||
            (need_compressed && !take64(header.compressed_size)) ||
            (need_offset && !take64(header.local_header_offset))) {
            return core::fail("ZIP64 extra field is too short");
        }
        // The disk number comes last and takes 4 bytes, not 8.
        if (need_disk) {
            if (field.size() < 4) return core::fail("ZIP64 extra field is too short");
            header.disk = u32(field, 0);
        }
        // The first ZIP64 block settles it; later ones are not looked at.
        return {};
    }
    return core::fail("ZIP64 extra field is missing");
}

// Reads exactly `count` records from `start` on and adds `prefix` to their local header offsets.
// The caller has checked that the range lies inside the file and that `size` has room for `count`
// records of 46 bytes. One bad record fails the whole directory; bytes left over after the last
// record are ignored.
core::Result<std::vector<Entry>> read_directory(platform::File& file, std::uint64_t start,
                                                std::uint64_t size, std::uint64_t count,
                                                std::uint64_t prefix)
{
    const std::uint64_t end = start + size;
    DirectoryReader reader(file, end);
    std::vector<Entry> entries;
    // Only real entries earn memory: a first walk counts the records that are there, so
    // that the list is made once at its size rather than grown (a large package's list
    // would otherwise stand twice in memory as it last grows). The walk stops where the
    // records stop making sense; the reading below says why.
    std::size_t records = 0;
    // `at` never passes `end`, because a record is stepped over only if it fits; that keeps the
    // unsigned `end - at` from wrapping. Read errors stop this walk quietly and show up again in
    // the loop that fills the list.
    for (std::uint64_t at = start; records < count && end - at >= k_directory_header_size; ++records) {
        auto fixed = reader.bytes(at, k_directory_header_size);
        if (!fixed || u32(*fixed, 0) != k_directory_header_signature) break;
        const std::uint64_t record_size = k_directory_header_size + std::uint64_t{u16(*fixed, 28)} +
                                          u16(*fixed, 30) + u16(*fixed, 32);
        if (record_size > end - at) break;
        at += record_size;
    }
    entries.reserve(records);
    std::uint64_t at = start;
    for (std::uint64_t index = 0; index < count; ++index) {
        if (end - at < k_directory_header_size) return core::fail("central directory entry is malformed");
        const std::string_view h = TRY(reader.bytes(at, k_directory_header_size));
        if (u32(h, 0) != k_directory_header_signature) return core::fail("central directory entry is malformed");

        // The values are copied out here because `h` points into the reader's window, which the
        // next call to `bytes` may reload.
        DirectoryHeader header{
            .flags = u16(h, 8),
            .method = u16(h, 10),
            .crc32 = u32(h, 16),
            .compressed_size = u32(h, 20),
            .uncompressed_size = u32(h, 24),
            .disk = u16(h, 34),
            .local_header_offset = u32(h, 42),
        };
        const std::size_t name_size = u16(h, 28);
        const std::size_t extra_size = u16(h, 30);
        const std::size_t comment_size = u16(h, 32);
        const std::uint64_t record_size = k_directory_header_size + name_size + extra_size + comment_size;
        // This also covers the name and extra ranges asked for below, as `bytes` relies on the
        // caller for that.
        if (record_size > end - at) return core::fail("central directory entry is malformed");

        // The name is decoded before the extra field is fetched, since that fetch may replace the
        // bytes `raw_name` points to.
        const std::string_view raw_name = TRY(reader.bytes(at + k_directory_header_size, name_size));
        std::string name = decode_name(raw_name, header.flags);

        const std::string_view extra = TRY(reader.bytes(at + k_directory_header_size + name_size, extra_size));
        TRY(apply_zip64_extra(extra, header));
        // Tested only after the extra field was applied: a saturated 0xFFFF may stand for disk 0
        // there.
        if (header.disk != 0) return core::fail("archives split over several disks are not supported");

        // An offset too large to shift stays too large: opening the entry refuses it.
        const std::uint64_t local_header_offset =
            header.local_header_offset > std::numeric_limits<std::uint64_t>::max() - prefix
                ? std::numeric_limits<std::uint64_t>::max()
                : header.local_header_offset + prefix;

        entries.push_back(Entry{
            .name = std::move(name),
            .method = header.method,
            .flags = header.flags,
            .crc32 = header.crc32,
            .compressed_size = header.compressed_size,
            .uncompressed_size = header.uncompressed_size,
            .local_header_offset = local_header_offset,
        });
        at += record_size;
    }
    return entries;
}

// What one call to a decoder did.
struct Step {
    std::size_t consumed = 0;
    std::size_t produced = 0;
    // The decoder has reached the end of the entry's data. The same call may still have produced
    // bytes.
    bool ended = false;
};

// One compression method's decoder behind a common face. A call that makes no progress
// is not an error here; the reader knows whether more input is coming.
class Decoder {
public:
    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    virtual ~Decoder() = default;

    // `input_ends`: nothing follows `input`.
    virtual core::Result<Step> run(std::span<const char> input, std::span<char> output, bool input_ends) = 0;
};

// Copies bytes unchanged. Stored data carries no end mark, so the end is the point where the last
// input has been copied: 100 bytes into room for 60 gives 60 without an end, then 40 with it. An
// empty entry ends on its first call.
class StoredDecoder final : public Decoder {
public:
    core::Result<Step> run(std::span<const char> input, std::span<char> output, bool input_ends) override
    {
        const std::size_t count = std::min(input.size(), output.size());
        // An empty span may hold a null pointer, which memcpy must not get even for a length of 0.
        if (count > 0) std::memcpy(output.data(), input.data(), count);
        return Step{.consumed = count, .produced = count, .ended = input_ends && count == input.size()};
    }
};

// The libraries count in 32-bit units; buffers here are bounded by that anyway, except
// a caller's output buffer, which is cut down.
template <typename Unit>
Unit clamp_size(std::size_t size)
{
    // A plain cast would wrap: 5 GiB would become 1 GiB in 32 bits. Cut to the largest value
    // instead, the call just makes less progress and the reader comes back for the rest.
    return static_cast<Unit>(std::min<std::size_t>(size, std::numeric_limits<Unit>::max()));
}

// Raw deflate through zlib. The library's state refers back to the z_stream, so the object has to
// stay where it was initialised; creating it on the heap and forbidding copies ensures that.
class InflateDecoder final : public Decoder {
public:
    static core::Result<std::unique_ptr<Decoder>> create()
    {
        auto decoder = std::unique_ptr<InflateDecoder>(new InflateDecoder());
        // Negative window bits: raw deflate, no zlib wrapper.
        if (inflateInit2(&decoder->stream_, -MAX_WBITS) != Z_OK) {
            return core::fail("could not start the deflate decoder");
        }
        // Set only after a successful start, so the destructor never ends a stream that was not
        // begun.
        decoder->initialized_ = true;
        return decoder;
    }

    ~InflateDecoder() override
    {
        if (initialized_) inflateEnd(&stream_);
    }

    core::Result<Step> run(std::span<const char> input, std::span<char> output, bool) override
    {
        // Input and output are set anew on each call; zlib keeps the earlier output it needs for
        // matches in its own window.
        stream_.next_in = reinterpret_cast<const Bytef*>(input.data());
        stream_.avail_in = clamp_size<uInt>(input.size());
        stream_.next_out = reinterpret_cast<Bytef*>(output.data());
        stream_.avail_out = clamp_size<uInt>(output.size());
        const uInt in_before = stream_.avail_in;
        const uInt out_before = stream_.avail_out;
        const int status = inflate(&stream_, Z_NO_FLUSH);
        // zlib counts the remaining room down, so what was used is the difference from before the
        // call.
        const Step step{.consumed = in_before - stream_.avail_in,
                        .produced = out_before - stream_.avail_out,
                        .ended = status == Z_STREAM_END};
        switch (status) {
        case Z_OK:
        case Z_STREAM_END:
        case Z_BUF_ERROR: // no progress possible this time
            return step;
        case Z_MEM_ERROR:
            return core::fail("out of memory while decoding deflate data");
        default:
            // zlib may leave no message, and building a string from a null pointer is undefined.
            return core::fail(std::string("corrupt deflate data: ") +
                              (stream_.msg != nullptr ? stream_.msg : "unknown fault"));
        }
    }

private:
    InflateDecoder() = default;
    z_stream stream_{};
    bool initialized_ = false;
};

// Adapts deflate64::Decoder to the common face, because zlib's inflate does not read this variant.
// There is nothing to start that could fail, so it needs no create().
class Deflate64Decoder final : public Decoder {
public:
    core::Result<Step> run(std::span<const char> input, std::span<char> output, bool input_ends) override
    {
        const auto progress = TRY(decoder_.decode(input, output, input_ends));
        return Step{.consumed = progress.consumed, .produced = progress.produced, .ended = progress.finished};
    }

private:
    deflate64::Decoder decoder_;
};

class Bzip2Decoder final : public Decoder {
public:
    static core::Result<std::unique_ptr<Decoder>> create()
    {
        auto decoder = std::unique_ptr<Bzip2Decoder>(new Bzip2Decoder());
        // The zeros select no diagnostic output and the faster decoding that uses more memory.
        if (BZ2_bzDecompressInit(&decoder->stream_, 0, 0) != BZ_OK) {
            return core::fail("could not start the BZIP2 decoder");
        }
        decoder->initialized_ = true;
        return decoder;
    }

    ~Bzip2Decoder() override
    {
        if (initialized_) BZ2_bzDecompressEnd(&stream_);
    }

    core::Result<Step> run(std::span<const char> input, std::span<char> output, bool) override
    {
        // libbz2 takes non-const input but only reads it.
        stream_.next_in = const_cast<char*>(input.data());
        stream_.avail_in = clamp_size<unsigned>(input.size());
        stream_.next_out = output.data();
        stream_.avail_out = clamp_size<unsigned>(output.size());
        const unsigned in_before = stream_.avail_in;
        const unsigned out_before = stream_.avail_out;
        // libbz2 answers BZ_OK even when nothing moved, so there is no status for a lack of
        // progress here; the reader sees it from the two counts being 0.
        const int status = BZ2_bzDecompress(&stream_);
        const Step step{.consumed = in_before - stream_.avail_in,
                        .produced = out_before - stream_.avail_out,
                        .ended = status == BZ_STREAM_END};
        switch (status) {
        case BZ_OK:
        case BZ_STREAM_END:
            return step;
        case BZ_MEM_ERROR:
            return core::fail("out of memory while decoding BZIP2 data");
        // Told apart because it means that the data does not begin as a BZIP2 stream at all,
        // rather than being damaged further on.
        case BZ_DATA_ERROR_MAGIC:
            return core::fail("corrupt BZIP2 data: the stream header is missing");
        default:
            return core::fail("corrupt BZIP2 data");
        }
    }

private:
    Bzip2Decoder() = default;
    bz_stream stream_{};
    bool initialized_ = false;
};

// Maps a liblzma status to a step or a failure; `format` names the data in messages.
core::Result<Step> lzma_step(lzma_ret status, const lzma_stream& stream, std::size_t in_before,
                             std::size_t out_before, const char* format)
{
    const Step step{.consumed = in_before - stream.avail_in,
                    .produced = out_before - stream.avail_out,
                    .ended = status == LZMA_STREAM_END};
    switch (status) {
    case LZMA_OK:
    case LZMA_STREAM_END:
    case LZMA_BUF_ERROR: // no progress possible this time
        return step;
    case LZMA_MEM_ERROR:
        return core::fail(std::string("out of memory while decoding ") + format + " data");
    case LZMA_MEMLIMIT_ERROR:
        return core::fail(std::string(format) + " data needs a dictionary larger than 64 MiB");
    case LZMA_OPTIONS_ERROR:
        return core::fail(std::string(format) + " data uses unsupported options");
    default:
        return core::fail(std::string("corrupt ") + format + " data");
    }
}

// Method 14: a small header (version, properties size, properties), then raw LZMA.
class LzmaDecoder final : public Decoder {
public:
    LzmaDecoder(bool end_marker, std::uint64_t uncompressed_size)
        : end_marker_(end_marker), uncompressed_size_(uncompressed_size)
    {
    }

    // lzma_end accepts a stream that holds only its initial value, so no flag is needed for a
    // decoder whose header never arrived.
    ~LzmaDecoder() override { lzma_end(&stream_); }

    core::Result<Step> run(std::span<const char> input, std::span<char> output, bool input_ends) override
    {
        std::size_t header_taken = 0;
        if (!started_) {
            // The nine header bytes may be spread over several calls: an input of 4 bytes fills
            // the first four, and the next call takes the other five.
            header_taken = std::min(input.size(), header_.size() - header_filled_);
            if (header_taken > 0) std::memcpy(header_.data() + header_filled_, input.data(), header_taken);
            header_filled_ += header_taken;
            input = input.subspan(header_taken);
            if (header_filled_ < header_.size()) {
                if (input_ends) return core::fail("LZMA header is cut short");
                // Consumed bytes without output count as progress, so the reader fetches more
                // input instead of reporting a stall.
                return Step{.consumed = header_taken};
            }
            TRY(start());
        }
        stream_.next_in = reinterpret_cast<const std::uint8_t*>(input.data());
        stream_.avail_in = input.size();
        stream_.next_out = reinterpret_cast<std::uint8_t*>(output.data());
        stream_.avail_out = output.size();
        // liblzma does not allow going back from LZMA_FINISH to LZMA_RUN. That holds because
        // `input_ends` turns true once the last block is loaded and stays true from then on.
        const lzma_ret status = lzma_code(&stream_, input_ends ? LZMA_FINISH : LZMA_RUN);
        // `input` no longer includes the header bytes here, so they are added to the count
        // afterwards; without that the reader would feed them to the decoder again as data.
        auto step = lzma_step(status, stream_, input.size(), output.size(), "LZMA");
        if (step) step->consumed += header_taken;
        return step;
    }

private:
    core::Result<> start()
    {
        const std::string_view header(header_.data(), header_.size());
        // Bytes 0 and 1 are a version and are not looked at. The properties must be five bytes,
        // one for the packed parameters and four for the dictionary size.
        if (u16(header, 2) != 5) return core::fail("LZMA header has an unexpected size");
        auto properties = static_cast<unsigned>(static_cast<unsigned char>(header[4]));
        // The byte packs three parameters as (pb * 5 + lp) * 9 + lc, so valid values stay below
        // 225. For 0x5D, which is 93, lc is 3 and 10 remains; from that lp is 0 and pb is 2.
        if (properties >= 9 * 5 * 5) return core::fail("LZMA header is malformed");

        lzma_options_lzma options{};
        options.lc = properties % 9;
        properties /= 9;
        options.lp = properties % 5;
        options.pb = properties / 5;
        // Matches never reach further back than the entry's own length, so a dictionary
        // larger than the entry is never needed: a hostile header cannot make it grow.
        const std::uint64_t dictionary = std::min<std::uint64_t>(
            u32(header, 5), std::max<std::uint64_t>(uncompressed_size_, LZMA_DICT_SIZE_MIN));
        // For an entry of 10,000 bytes whose header asks for 1 GiB, `dictionary` is 10,000 and
        // passes. The comparison is made in 64 bits, before the value is narrowed for liblzma.
        if (dictionary > k_max_dictionary_size) return core::fail("LZMA data needs a dictionary larger than 64 MiB");
        // The header may name a size below liblzma's minimum of 4 KiB, which is raised to it.
        options.dict_size = std::max<std::uint32_t>(static_cast<std::uint32_t>(dictionary), LZMA_DICT_SIZE_MIN);
        // With the flag set the size is given as unknown and only the end marker finishes the
        // data. Otherwise the data ends at the entry's size, and an end marker is accepted there
        // but not required.
        if (end_marker_) {
            lzma_set_ext_size(options, UINT64_MAX);
        } else {
            lzma_set_ext_size(options, uncompressed_size_);
            options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        }

        // liblzma reads the chain up to the entry with LZMA_VLI_UNKNOWN, so that must stay last.
        const std::array<lzma_filter, 2> filters = {{
            {LZMA_FILTER_LZMA1EXT, &options},
            {LZMA_VLI_UNKNOWN, nullptr},
        }};
        const lzma_ret status = lzma_raw_decoder(&stream_, filters.data());
        if (status == LZMA_MEM_ERROR) return core::fail("out of memory while decoding LZMA data");
        if (status != LZMA_OK) return core::fail("LZMA data uses unsupported options");
        started_ = true;
        return {};
    }

    bool end_marker_;
    std::uint64_t uncompressed_size_;
    std::array<char, 9> header_{};
    std::size_t header_filled_ = 0;
    bool started_ = false;
    lzma_stream stream_ = LZMA_STREAM_INIT;
};

// Reads a complete .xz stream, which carries its own headers, so unlike LZMA it needs nothing from
// the entry.
class XzDecoder final : public Decoder {
public:
    static core::Result<std::unique_ptr<Decoder>> create()
    {
        auto decoder = std::unique_ptr<XzDecoder>(new XzDecoder());
        // The limit leaves room for the tables beside a dictionary of the largest size.
        const lzma_ret status = lzma_stream_decoder(&decoder->stream_, k_max_dictionary_size + (1u << 20), 0);
        if (status != LZMA_OK) return core::fail("could not start the XZ decoder");
        return decoder;
    }

    ~XzDecoder() override { lzma_end(&stream_); }

    core::Result<Step> run(std::span<const char> input, std::span<char> output, bool input_ends) override
    {
        stream_.next_in = reinterpret_cast<const std::uint8_t*>(input.data());
        stream_.avail_in = input.size();
        stream_.next_out = reinterpret_cast<std::uint8_t*>(output.data());
        stream_.avail_out = output.size();
        const lzma_ret status = lzma_code(&stream_, input_ends ? LZMA_FINISH : LZMA_RUN);
        return lzma_step(status, stream_, input.size(), output.size(), "XZ");
    }

private:
    XzDecoder() = default;
    lzma_stream stream_ = LZMA_STREAM_INIT;
};

// Reads one or more Zstandard frames in a row as a single entry. The end of a frame is therefore
// not the end of the data, which needs the input to be used up as well.
class ZstdDecoder final : public Decoder {
public:
    static core::Result<std::unique_ptr<Decoder>> create()
    {
        auto decoder = std::unique_ptr<ZstdDecoder>(new ZstdDecoder());
        decoder->context_ = ZSTD_createDCtx();
        if (decoder->context_ == nullptr) return core::fail("could not start the Zstandard decoder");
        // The library takes the limit as a power of two, and 2^26 is 64 MiB. The assertion stops
        // the build if the common limit is changed without this one.
        constexpr int k_window_log_max = 26;
        static_assert((std::uint64_t{1} << k_window_log_max) == k_max_dictionary_size);
        if (ZSTD_isError(ZSTD_DCtx_setParameter(decoder->context_, ZSTD_d_windowLogMax, k_window_log_max))) {
            return core::fail("could not start the Zstandard decoder");
        }
        return decoder;
    }

    // ZSTD_freeDCtx accepts null, which is what `context_` is if it could not be created.
    ~ZstdDecoder() override { ZSTD_freeDCtx(context_); }

    core::Result<Step> run(std::span<const char> input, std::span<char> output, bool input_ends) override
    {
        // A frame has ended; whatever follows is another frame.
        if (between_frames_ && input.empty()) return Step{.ended = input_ends};
        ZSTD_inBuffer in{input.data(), input.size(), 0};
        ZSTD_outBuffer out{output.data(), output.size(), 0};
        // The result is 0 when a frame is fully decoded and written out; other values that are not
        // errors only hint at how much input to bring next.
        const std::size_t status = ZSTD_decompressStream(context_, &out, &in);
        if (ZSTD_isError(status)) {
            return core::fail(std::string("corrupt Zstandard data: ") + ZSTD_getErrorName(status));
        }
        between_frames_ = status == 0;
        // With two frames in the last block, the first call stops after frame one with input left
        // and does not end; the call that finishes frame two uses up the input and does.
        return Step{.consumed = in.pos,
                    .produced = out.pos,
                    .ended = between_frames_ && input_ends && in.pos == in.size};
    }

private:
    ZstdDecoder() = default;
    ZSTD_DCtx* context_ = nullptr;
    bool between_frames_ = false;
};

// Chooses by method number. An unknown method fails only here, when the entry is opened, so an
// archive that contains one can still be listed and its other entries read.
core::Result<std::unique_ptr<Decoder>> make_decoder(const Entry& entry)
{
    switch (entry.method) {
    case k_stored:
        return std::make_unique<StoredDecoder>();
    case k_deflate:
        return InflateDecoder::create();
    case k_deflate64:
        return std::make_unique<Deflate64Decoder>();
    case k_bzip2:
        return Bzip2Decoder::create();
    case k_lzma:
        return std::make_unique<LzmaDecoder>((entry.flags & k_flag_lzma_end_marker) != 0, entry.uncompressed_size);
    case k_zstandard:
        return ZstdDecoder::create();
    case k_xz:
        return XzDecoder::create();
    default:
        return core::fail("Compression method not supported");
    }
}

} // namespace

// Only the name decides, with either slash at its end. The test for an empty name comes first
// because back() on an empty string is undefined.
bool Entry::is_directory() const
{
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// The state of one entry's decompression. Input from `input_pos` up to `input_end` is loaded but
// not yet decoded, and `next_offset` and `compressed_left` describe what is still in the file.
struct EntryReader::State {
    // Not owned: it points to the File that the Archive keeps on the heap, so it stays valid when
    // the Archive is moved but not once the File is destroyed.
    platform::File* file = nullptr;
    std::uint64_t next_offset = 0;     // of the compressed bytes not yet in `input`
    std::uint64_t compressed_left = 0; // compressed bytes not yet in `input`
    std::uint64_t size_left = 0;       // decompressed bytes still to come
    std::uint32_t expected_crc = 0;
    // 0 is the CRC-32 of no data, so an empty entry is checked like the others.
    uLong crc = 0;
    std::unique_ptr<Decoder> decoder;
    std::vector<char> input;
    std::size_t input_pos = 0;
    std::size_t input_end = 0;
    char probe = 0; // output room for learning whether anything follows the declared size
    bool finished = false;
    // The first failure, which later reads return again.
    std::optional<core::Error> failure;

    core::Result<std::size_t> read(std::span<char> buffer);
};

// Runs the decoder until it yields bytes, ends or fails, and returns as soon as there are bytes,
// even if the buffer has room for more. `buffer` must not be empty: without room for output the
// decoder would seem to stall. EntryReader::read sees to that.
core::Result<std::size_t> EntryReader::State::read(std::span<char> buffer)
{
    for (;;) {
        // New input is loaded only when the old is used up, so it can start at the front of the
        // buffer. The position moves on only after a full read.
        if (input_pos == input_end && compressed_left > 0) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(compressed_left, input.size()));
            const std::size_t got = TRY(file->read_at(next_offset, std::span(input).first(count)));
            if (got != count) return core::fail("compressed data is cut short by the end of the file");
            next_offset += count;
            compressed_left -= count;
            input_pos = 0;
            input_end = count;
        }

        // Once the declared size is reached the decoder still runs, to reach its end or
        // show that more data follows; it gets a single byte of room for that.
        const std::span<char> output =
            size_left > 0 ? buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_left)))
                          : std::span<char>(&probe, 1);
        // True already while the last block is being decoded, since it means that nothing is left
        // in the file beyond what is loaded.
        const bool input_ends = compressed_left == 0;
        const Step step = TRY(decoder->run(std::span<const char>(input).subspan(input_pos, input_end - input_pos),
                                           output, input_ends));
        input_pos += step.consumed;

        // Has to come before the subtraction below: the probe byte would otherwise take
        // `size_left` from 0 to the largest 64-bit value.
        if (size_left == 0 && step.produced > 0) return core::fail("entry data runs past its declared size");
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(output.data()), step.produced);
        size_left -= step.produced;

        // Leftover compressed bytes are not checked: some writers pad, and the CRC-32
        // already vouches for the output.
        if (step.ended) {
            // The size and CRC-32 are checked only here, when the decoder ends, after earlier
            // parts were handed out. If the last declared bytes arrive before the end is seen,
            // finding it takes one more read, which returns 0 or the failure. Data is thus
            // confirmed only once 0 comes back for a non-empty buffer.
            if (size_left > 0) return core::fail("entry data ends before its declared size");
            if (crc != expected_crc) return core::fail("Invalid checksum");
            finished = true;
            return step.produced;
        }
        if (step.produced > 0) return step.produced;
        // Input that was used without giving output, such as a header, goes round again. Only a
        // step that moved neither side is a failure.
        if (step.consumed == 0) {
            if (input_ends && input_pos == input_end) {
                return core::fail("compressed data ends before the entry does");
            }
            // Input and room were there and nothing moved: never spin on that.
            return core::fail("the decoder stopped making progress");
        }
    }
}

// These members are defined here rather than in the class because the unique_ptr needs the
// complete State to destroy it.
EntryReader::EntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

core::Result<std::size_t> EntryReader::read(std::span<char> buffer)
{
    State& s = *state_;
    // After a failure the decoder is not run again, as its state can no longer be relied on.
    if (s.failure) return core::fail(*s.failure);
    // An empty buffer also gives 0, which then says nothing about the end of the entry.
    if (s.finished || buffer.empty()) return 0;
    auto result = s.read(buffer);
    if (!result) s.failure = result.error();
    return result;
}

Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

// Takes over the file and reads the whole directory, so the entry list is complete on success.
// Entry data is not touched here; an entry's local header is checked when it is opened.
core::Result<Archive> Archive::open(platform::File file)
{
    Archive archive;
    // The File lives on the heap so that its address stays the same when the Archive is returned
    // or moved; readers hold a pointer to it.
    archive.file_ = std::make_unique<platform::File>(std::move(file));
    platform::File& f = *archive.file_;
    archive.file_size_ = TRY(f.size());

    EndRecord end = TRY(find_end_record(f, archive.file_size_));
    TRY(apply_zip64_end_record(f, end));
    // Comes after the ZIP64 step because a saturated disk number or entry count would look like a
    // split archive before it.
    if (end.disk != 0 || end.directory_disk != 0 || end.entries_on_disk != end.entries) {
        return core::fail("archives split over several disks are not supported");
    }

    // The directory ends where the end record begins. If it is recorded as ending
    // earlier, the difference is what was put in front of the archive.
    const std::uint64_t directory_end = end.position;
    // The size is compared first so that the subtraction can't wrap. Once both hold, the two
    // subtractions below can't go below zero either.
    if (end.directory_size > directory_end || end.directory_offset > directory_end - end.directory_size) {
        return core::fail("central directory lies outside the file");
    }
    const std::uint64_t directory_start = directory_end - end.directory_size;
    // If the directory ends at 6,000 with size 500 and recorded offset 4,500, it starts at 5,500
    // and `prefix` is 1,000, which is then added to the entries' offsets as well.
    std::uint64_t prefix = directory_start - end.directory_offset;
    // A record takes at least 46 bytes, so a size of 100 allows two entries. Dividing the size
    // avoids the overflow that multiplying a huge count could cause.
    if (end.entries > end.directory_size / k_directory_header_size) {
        return core::fail("central directory is too small for its entry count");
    }
    if (prefix != 0 && end.entries > 0) {
        // Something between the directory and the end record, rather than in front of
        // the archive, leaves the directory where it was recorded.
        std::array<char, 4> signature{};
        TRY(read_exactly(f, directory_start, signature));
        if (u32(std::string_view(signature.data(), signature.size()), 0) != k_directory_header_signature) {
            prefix = 0;
        }
    }
    // This is either the start computed from the end record or, with `prefix` reset to 0, the
    // recorded offset. It also serves as the limit that entry data may not cross.
    archive.directory_start_ = end.directory_offset + prefix;

    archive.entries_ = TRY(read_directory(f, archive.directory_start_, end.directory_size, end.entries, prefix));
    return archive;
}

// Prepares the entry at `index` for reading from its beginning. Each call builds a separate
// decoder and state, so an entry can be opened more than once.
core::Result<EntryReader> Archive::open_entry(std::size_t index)
{
    if (index >= entries_.size()) return core::fail("no entry with index " + std::to_string(index));
    const Entry& entry = entries_[index];
    if ((entry.flags & (k_flag_encrypted | k_flag_strong_encryption)) != 0) {
        return core::fail("Password required to decrypt file");
    }
    // Made before the file is read, so an unsupported method is reported as such even if the local
    // header is damaged too.
    std::unique_ptr<Decoder> decoder = TRY(make_decoder(entry));

    // Also refuses the largest 64-bit offset that read_directory stores for one too large to
    // shift. The order of the tests keeps the subtraction from wrapping.
    if (entry.local_header_offset > file_size_ || file_size_ - entry.local_header_offset < k_local_header_size) {
        return core::fail("local header lies outside the file");
    }
    std::array<char, k_local_header_size> local{};
    TRY(read_exactly(*file_, entry.local_header_offset, local));
    const std::string_view header(local.data(), local.size());
    if (u32(header, 0) != k_local_header_signature) return core::fail("local header signature is missing");

    // The sizes in the local header may be zeros followed by a data descriptor; the
    // directory's are the real ones. Only the name and extra lengths are taken from here.
    const std::uint64_t data_start =
        entry.local_header_offset + k_local_header_size + u16(header, 26) + u16(header, 28);
    // The local name and extra field can have other lengths than in the directory, so where the
    // data starts is known only now and is checked again.
    if (data_start > file_size_) return core::fail("local header lies outside the file");
    if (entry.compressed_size > file_size_ - data_start) return core::fail("entry data lies outside the file");
    // In a valid archive the data lies before the directory. Again the start is compared first, so
    // the difference can't wrap.
    if (data_start > directory_start_ || entry.compressed_size > directory_start_ - data_start) {
        return core::fail("entry data runs into the central directory");
    }
    // Stored data is copied one to one, so differing sizes can't both be right; refusing here
    // reports it before any byte is handed out.
    if (entry.method == k_stored && entry.compressed_size != entry.uncompressed_size) {
        return core::fail("stored entry's compressed and uncompressed sizes differ");
    }

    auto state = std::make_unique<EntryReader::State>();
    state->file = file_.get();
    state->next_offset = data_start;
    state->compressed_left = entry.compressed_size;
    state->size_left = entry.uncompressed_size;
    state->expected_crc = entry.crc32;
    state->decoder = std::move(decoder);
    // A small entry gets a buffer of just its compressed size, and 64 KiB is the most. With no
    // compressed bytes the buffer stays empty and is never filled, because `compressed_left` is 0
    // from the start.
    state->input.resize(
        static_cast<std::size_t>(std::min<std::uint64_t>(entry.compressed_size, k_input_buffer_size)));
    return EntryReader(std::move(state));
}

} // namespace installer::zip
