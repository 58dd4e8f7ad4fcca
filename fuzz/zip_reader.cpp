// ZIP archives: the central directory, then every entry streamed to its end in small reads.
#include <array>
#include <span>

#include "fuzz_input.hpp"
#include "fuzz_target.hpp"
#include "util/zip_reader.hpp"

namespace {

constexpr std::size_t kMaxEntries = 16;
// 4u << 20 is 4 MiB. The total is compared before a read, so one more read of up to 4096 bytes can
// still go past it.
constexpr std::uint64_t kMaxBytesPerEntry = 4u << 20;

}  // namespace

TIDEWELL_FUZZ_TARGET(zip_reader) {
    using namespace tw::util;
    auto archive = ZipArchive::open(std::span<const std::uint8_t>(data, size));
    if (!archive) return 0;
    std::size_t seen = 0;
    for (const ZipEntry& entry : archive->entries()) {
        // Entries are counted before they are looked up, so those skipped below count too; the
        // seventeenth ends the loop.
        if (++seen > kMaxEntries) break;
        auto found = archive->find(entry.name);
        if (!found) continue;
        // Only the name is compared, since an archive can hold two entries of one name.
        tw::fuzz::require((*found)->name == entry.name, "find gives an entry of that name");
        auto stream = archive->open_stream(entry);
        if (!stream) continue;
        std::array<std::uint8_t, 4096> buffer;
        std::uint64_t total = 0;
        while (total <= kMaxBytesPerEntry) {
            auto n = stream->read(buffer);
            if (!n) break;
            if (*n == 0) {
                // The size is checked only when a read reports the end; a failed read or the byte
                // cap leaves the loop without it.
                tw::fuzz::require(total == entry.uncompressed_size, "an entry ends at its declared size");
                break;
            }
            tw::fuzz::require(*n <= buffer.size(), "a read fills at most the buffer");
            total += *n;
        }
    }
    if (!archive->entries().empty()) {
        auto stream = archive->open_stream(archive->entries().front());
        if (stream) {
            auto bytes = stream->read_up_to(64 * 1024);
            if (bytes) tw::fuzz::require(bytes->size() <= 64 * 1024, "read_up_to keeps its limit");
        }
    }
    return 0;
}
