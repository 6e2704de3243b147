#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

// The stored (uncompressed) entries of a ZIP archive, written one after the other; the central
// directory is written from `entries` by the archive's builder.
namespace corvana_core::zip {

struct Entry {
    std::string name;
    std::uint32_t offset = 0;  // of its local header in the archive
    std::uint32_t crc32 = 0;
    std::uint32_t size = 0;
};

struct ZipWriter {
    std::vector<std::uint8_t> archive;
    std::vector<Entry> entries;
};

// CRC-32 as ZIP uses it (reflected polynomial 0xEDB88320).
std::uint32_t crc32(std::span<const std::uint8_t> data);

// Appends the local header, the name and the data. A name longer than 65535 bytes, data of 4 GiB
// or more, or an archive that would pass 4 GiB do not fit the header's fields and are refused.
std::expected<void, std::string> add_stored_entry(ZipWriter& writer,
                                                  std::span<const std::uint8_t> name,
                                                  std::span<const std::uint8_t> data);

}  // namespace corvana_core::zip
