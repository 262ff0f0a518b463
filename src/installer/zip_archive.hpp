#pragma once

#include "core/error.hpp"
#include "platform/files.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Reading ZIP archives: the central directory, and each entry's data as a stream of
// decompressed bytes. Nothing is ever allocated by a size the archive declares beyond a
// fixed 1 MiB (a small deflated entry is inflated whole), so a hostile archive fails or
// ends; it cannot make the reader loop or grow without bound.
// Several threads may open entries of one archive at once (its file is only read at given
// offsets); each reader is used from one thread at a time.
namespace installer::zip {

// Compression methods an entry can be read with.
inline constexpr std::uint16_t k_stored = 0;
inline constexpr std::uint16_t k_deflate = 8;
inline constexpr std::uint16_t k_deflate64 = 9;
inline constexpr std::uint16_t k_bzip2 = 12;
inline constexpr std::uint16_t k_lzma = 14;
inline constexpr std::uint16_t k_zstandard = 93;
inline constexpr std::uint16_t k_xz = 95;

// Decoders refuse streams whose window or dictionary needs more memory than this.
inline constexpr std::uint64_t k_max_dictionary_size = 64ull << 20;

// One file or folder as the central directory describes it.
struct Entry {
    // UTF-8. Taken as UTF-8 when flag bit 11 is set (malformed sequences become U+FFFD),
    // otherwise decoded from code page 437.
    std::string name;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    // Where the local header lies in the file, bytes in front of the archive (a
    // self-extractor's stub, say) accounted for.
    std::uint64_t local_header_offset = 0;

    // The name ends with '/' or '\'.
    [[nodiscard]] bool is_directory() const;
};

class Archive;

// The decompressed bytes of one entry. Owns its decoder's state and a 64 KiB input
// buffer (a deflated entry of at most 1 MiB either way is inflated whole first, into a
// buffer of its size, with its compressed bytes beside it while that runs); LZMA, XZ and Zstandard add a dictionary of up to k_max_dictionary_size, never
// more than the entry's size for LZMA. Reads the archive's file: the Archive it came from
// must outlive it (moving the Archive is fine).
class EntryReader {
public:
    EntryReader(EntryReader&&) noexcept;
    EntryReader& operator=(EntryReader&&) noexcept;
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;
    ~EntryReader();

    // Reads up to `buffer.size()` decompressed bytes; 0 means the entry has ended (or the
    // buffer is empty). At the end the CRC-32 of all the bytes is compared with the
    // central directory's, failing with "Invalid checksum". Also fails when the data runs
    // past or stops short of the entry's uncompressed size ("entry data runs past its
    // declared size", "entry data ends before its declared size"), when the compressed
    // data ends before the stream does ("compressed data ends before the entry does"), or
    // when the decoder finds the data corrupt ("corrupt <format> data..."). Compressed
    // bytes left over after the stream's end are ignored. After a failure every call fails
    // the same way.
    [[nodiscard]] core::Result<std::size_t> read(std::span<char> buffer);

private:
    friend class Archive;
    struct State;
    explicit EntryReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

class Archive {
public:
    // Reads the directory of the archive in `file`. Takes the last end record within the
    // last 64 KiB (so after a comment, or with a few bytes appended), follows the ZIP64
    // records and extra fields, and accepts bytes in front of the archive. Fails with a
    // plain description: "could not find the end of central directory record", "the last
    // end of central directory record runs past the end of the file", "archives split
    // over several disks are not supported", "ZIP64 end of central directory locator is
    // malformed", "central directory lies outside the file", "central directory is too
    // small for its entry count", "central directory entry is malformed", or the system's
    // description of a failed read.
    [[nodiscard]] static core::Result<Archive> open(platform::File file);

    Archive(Archive&&) noexcept;
    Archive& operator=(Archive&&) noexcept;
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
    ~Archive();

    // Every entry, in central-directory order.
    [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }

    // Opens entry `index` for reading. Fails with "Password required to decrypt file" for
    // an encrypted entry, "Compression method not supported" for a method other than
    // those above, "no entry with index <n>", and with a plain description when the local
    // header is missing or broken, the entry's data lies outside the file or runs into
    // the central directory, or a decoder refuses the stream's parameters.
    [[nodiscard]] core::Result<EntryReader> open_entry(std::size_t index);

private:
    Archive() = default;

    std::unique_ptr<platform::File> file_;
    std::uint64_t file_size_ = 0;
    std::uint64_t directory_start_ = 0;
    std::vector<Entry> entries_;
};

} // namespace installer::zip
