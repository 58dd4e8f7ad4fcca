#pragma once
// A small ZIP archive reader over bytes held in memory: the central directory is read once, entries are found by
// exact name, and an entry's decompressed bytes are streamed (stored, deflate, bzip2, xz, zstd) with the CRC-32 and
// the declared size checked (a longer entry fails as it passes the size, a shorter one at its end). Every offset of the
// archive is bounds-checked; error texts are ASCII.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::util {

// Compression methods understood by the reader (the ZIP method numbers).
enum class ZipMethod : std::uint16_t {
    stored = 0,
    deflate = 8,
    bzip2 = 12,
    zstd = 93,
    xz = 95,
};

// Decoder memory limits: xz dictionaries and zstd windows above these are refused.
inline constexpr std::uint64_t ZIP_XZ_MEMORY_LIMIT = 64ull << 20;
inline constexpr int ZIP_ZSTD_WINDOW_LOG_MAX = 24;  // 16 MiB window

struct ZipEntry {
    std::string name;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;  // as declared by the central directory
    std::uint64_t local_header_offset = 0;
};

class ZipEntryStream;

class ZipArchive {
public:
    // Reads the central directory of the archive held in `bytes`. The bytes are borrowed: they must outlive the
    // archive and every stream opened from it.
    static std::expected<ZipArchive, std::string> open(std::span<const std::uint8_t> bytes);

    const std::vector<ZipEntry>& entries() const { return entries_; }

    // The first entry whose name equals `name` byte for byte; an encrypted one is refused.
    std::expected<const ZipEntry*, std::string> find(std::string_view name) const;

    // Opens a stream of the entry's decompressed bytes. Fails for encrypted entries and unknown methods, and when
    // the entry's local header or data lie outside the archive.
    std::expected<ZipEntryStream, std::string> open_stream(const ZipEntry& entry) const;

private:
    explicit ZipArchive(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::span<const std::uint8_t> bytes_;
    std::vector<ZipEntry> entries_;
};

class ZipEntryStream {
public:
    ZipEntryStream(ZipEntryStream&&) noexcept;
    ZipEntryStream& operator=(ZipEntryStream&&) noexcept;
    ~ZipEntryStream();

    // Fills `out` with up to out.size() decompressed bytes and returns how many were written; 0 means the end of
    // the entry, reached only after its CRC-32 and its declared size were checked. An entry longer than declared
    // fails as soon as its data passes the declared size.
    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> out);

    // Reads until the end of the entry or until `limit` bytes were collected, whichever comes first. A result of
    // exactly `limit` bytes may therefore be the start of a longer entry.
    std::expected<std::vector<std::uint8_t>, std::string> read_up_to(std::size_t limit, std::size_t reserve = 0);

    class Decoder;

private:
    friend class ZipArchive;
    ZipEntryStream(std::unique_ptr<Decoder> decoder, std::uint32_t crc32, std::uint64_t declared_size);

    std::unique_ptr<Decoder> decoder_;
    std::uint32_t expected_crc_ = 0;
    std::uint64_t declared_size_ = 0;
    std::uint32_t crc_ = 0;
    std::uint64_t produced_ = 0;
    bool finished_ = false;
};

}  // namespace tw::util
