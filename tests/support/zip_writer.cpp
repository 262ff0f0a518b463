#include "support/zip_writer.hpp"

#define ZLIB_CONST
#include <zlib.h>

#include <stdexcept>

namespace test_support {

namespace {

void put16(std::string& out, std::uint64_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, std::uint64_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, (value >> 16) & 0xFFFF);
}

void put64(std::string& out, std::uint64_t value)
{
    put32(out, value & 0xFFFFFFFF);
    put32(out, value >> 32);
}

constexpr std::uint64_t k_saturated32 = 0xFFFFFFFF;

std::string zip64_extra(std::uint64_t uncompressed, std::uint64_t compressed, std::optional<std::uint64_t> offset)
{
    std::string extra;
    put16(extra, 0x0001);
    put16(extra, offset ? 24 : 16);
    put64(extra, uncompressed);
    put64(extra, compressed);
    if (offset) put64(extra, *offset);
    return extra;
}

} // namespace

std::uint32_t crc32_of(std::string_view bytes)
{
    return static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

std::string raw_deflate(std::string_view content)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
    stream.next_in = reinterpret_cast<const Bytef*>(content.data());
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(stream.total_out);
    return out;
}

std::string stored_data(std::string_view zip, std::uint64_t local_header_offset, std::uint64_t compressed_size)
{
    const auto at = static_cast<std::size_t>(local_header_offset);
    const auto le16 = [zip](std::size_t p) {
        return static_cast<std::size_t>(static_cast<unsigned char>(zip[p]) |
                                        static_cast<unsigned char>(zip[p + 1]) << 8);
    };
    const std::size_t start = at + 30 + le16(at + 26) + le16(at + 28);
    return std::string(zip.substr(start, static_cast<std::size_t>(compressed_size)));
}

ZipEntry stored_entry(std::string name, std::string content)
{
    return compressed_entry(std::move(name), 0, content, content);
}

ZipEntry compressed_entry(std::string name, std::uint16_t method, std::string data, std::string_view content)
{
    ZipEntry entry;
    entry.name = std::move(name);
    entry.method = method;
    entry.crc32 = crc32_of(content);
    entry.compressed_size = data.size();
    entry.uncompressed_size = content.size();
    entry.data = std::move(data);
    return entry;
}

std::string write_zip(const ZipArchive& archive)
{
    std::string body;
    std::string directory;
    for (const ZipEntry& entry : archive.entries) {
        const std::uint64_t offset = entry.local_header_offset.value_or(body.size());
        const auto flags = static_cast<std::uint16_t>(entry.flags | (entry.data_descriptor ? 0x0008 : 0));
        const std::uint16_t version = entry.zip64 ? 45 : 20;

        std::string local_extra = entry.zip64 ? zip64_extra(entry.data_descriptor ? 0 : entry.uncompressed_size,
                                                            entry.data_descriptor ? 0 : entry.compressed_size,
                                                            std::nullopt)
                                               : std::string();
        put32(body, 0x04034b50);
        put16(body, version);
        put16(body, flags);
        put16(body, entry.method);
        put32(body, 0); // time and date
        if (entry.data_descriptor) {
            put32(body, 0);
            put32(body, entry.zip64 ? k_saturated32 : 0);
            put32(body, entry.zip64 ? k_saturated32 : 0);
        } else {
            put32(body, entry.crc32);
            put32(body, entry.zip64 ? k_saturated32 : entry.compressed_size);
            put32(body, entry.zip64 ? k_saturated32 : entry.uncompressed_size);
        }
        put16(body, entry.name.size());
        put16(body, local_extra.size());
        body += entry.name;
        body += local_extra;
        body += entry.data;
        if (entry.data_descriptor) {
            put32(body, 0x08074b50);
            put32(body, entry.crc32);
            if (entry.zip64) {
                put64(body, entry.compressed_size);
                put64(body, entry.uncompressed_size);
            } else {
                put32(body, entry.compressed_size);
                put32(body, entry.uncompressed_size);
            }
        }

        std::string extra = entry.zip64 ? zip64_extra(entry.uncompressed_size, entry.compressed_size, offset)
                                        : std::string();
        extra += entry.directory_extra;
        put32(directory, 0x02014b50);
        put16(directory, version);
        put16(directory, version);
        put16(directory, flags);
        put16(directory, entry.method);
        put32(directory, 0);
        put32(directory, entry.crc32);
        put32(directory, entry.zip64 ? k_saturated32 : entry.compressed_size);
        put32(directory, entry.zip64 ? k_saturated32 : entry.uncompressed_size);
        put16(directory, entry.name.size());
        put16(directory, extra.size());
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, 0); // external attributes
        put32(directory, entry.zip64 ? k_saturated32 : offset);
        directory += entry.name;
        directory += extra;
    }

    const std::uint64_t directory_offset = archive.directory_offset.value_or(body.size());
    const std::uint64_t directory_size = archive.directory_size.value_or(directory.size());
    const std::uint64_t count = archive.entry_count.value_or(archive.entries.size());
    std::string out = archive.prefix + body + directory;

    if (archive.zip64) {
        const std::uint64_t record_offset = body.size() + directory.size();
        put32(out, 0x06064b50);
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, archive.disk);
        put32(out, archive.disk);
        put64(out, count);
        put64(out, count);
        put64(out, directory_size);
        put64(out, directory_offset);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, record_offset);
        put32(out, 1);
    } else if (archive.stray_locator) {
        put32(out, 0x07064b50);
        put32(out, 1);
        put64(out, 0x1234);
        put32(out, 3);
    }
    put32(out, 0x06054b50);
    put16(out, archive.zip64 ? 0xFFFF : archive.disk);
    put16(out, archive.zip64 ? 0xFFFF : archive.disk);
    put16(out, archive.zip64 ? 0xFFFF : count);
    put16(out, archive.zip64 ? 0xFFFF : count);
    put32(out, archive.zip64 ? k_saturated32 : directory_size);
    put32(out, archive.zip64 ? k_saturated32 : directory_offset);
    put16(out, archive.comment.size());
    out += archive.comment;
    out += archive.suffix;
    return out;
}

} // namespace test_support
