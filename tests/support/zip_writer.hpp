#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Writes ZIP archives in memory exactly as described, lies included, for tests of the
// reader: wrong sizes and checksums, data descriptors, ZIP64 records, bytes around the
// archive. It compresses nothing itself; entries carry their data as it is to be stored.
namespace test_support {

[[nodiscard]] std::uint32_t crc32_of(std::string_view bytes);

// `content` compressed as raw deflate by zlib.
[[nodiscard]] std::string raw_deflate(std::string_view content);

// The bytes after the local header at `local_header_offset` of the archive `zip`: an
// entry's data as stored, for taking apart archives that real tools made.
[[nodiscard]] std::string stored_data(std::string_view zip, std::uint64_t local_header_offset,
                                      std::uint64_t compressed_size);

struct ZipEntry {
    std::string name; // raw bytes
    std::string data; // what follows the local header
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    // Zeros in the local header and a descriptor (with signature) after the data.
    bool data_descriptor = false;
    // Saturated sizes and offset in both headers, the real values in ZIP64 extra fields.
    bool zip64 = false;
    // Replaces the offset the directory records for the local header (before saturation).
    std::optional<std::uint64_t> local_header_offset;
    std::string directory_extra; // appended to the directory header's extra field
};

// A stored entry of `content`, sizes and CRC-32 filled in.
[[nodiscard]] ZipEntry stored_entry(std::string name, std::string content);
// An entry whose stored bytes `data` decompress with `method` to `content`.
[[nodiscard]] ZipEntry compressed_entry(std::string name, std::uint16_t method, std::string data,
                                        std::string_view content);

struct ZipArchive {
    std::vector<ZipEntry> entries;
    // Written in front; the recorded offsets do not count it, as with a self-extractor stub
    // put before a finished archive.
    std::string prefix;
    std::string comment;
    std::string suffix; // written after the end record
    // ZIP64 end record and locator, with the end record's fields saturated.
    bool zip64 = false;
    // Overrides of what the end records say.
    std::optional<std::uint64_t> entry_count;
    std::optional<std::uint64_t> directory_offset;
    std::optional<std::uint64_t> directory_size;
    std::uint32_t disk = 0;
    // Bytes that look like a ZIP64 locator pointing at disk 1 of 3, right before an end
    // record that is not ZIP64 (ignored with `zip64`).
    bool stray_locator = false;
};

[[nodiscard]] std::string write_zip(const ZipArchive& archive);

} // namespace test_support
