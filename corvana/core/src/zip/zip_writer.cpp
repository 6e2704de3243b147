#include "corvana_core/zip/zip_writer.hpp"

#include <array>
#include <limits>

namespace corvana_core::zip {

namespace {

const std::array<std::uint32_t, 256>& crc_table() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> data) {
    const auto& table = crc_table();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t byte : data) c = table[(c ^ byte) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::expected<void, std::string> add_stored_entry(ZipWriter& writer,
                                                  std::span<const std::uint8_t> name,
                                                  std::span<const std::uint8_t> data) {
    constexpr std::uint64_t max32 = std::numeric_limits<std::uint32_t>::max();
    if (name.size() > 0xFFFF)
        return std::unexpected(std::string("zip entry name longer than 65535 bytes"));
    if (data.size() >= max32) return std::unexpected(std::string("zip entry of 4 GiB or more"));
    const std::uint64_t offset = writer.archive.size();
    if (offset + 30 + name.size() + data.size() > max32)
        return std::unexpected(std::string("zip archive would exceed 4 GiB"));

    const std::uint32_t crc = crc32(data);
    const auto size = static_cast<std::uint32_t>(data.size());
    auto& out = writer.archive;
    out.reserve(out.size() + 30 + name.size() + data.size());
    put32(out, 0x04034B50);
    put16(out, 20);  // version needed
    put16(out, 0);   // flags
    put16(out, 0);   // stored
    put16(out, 0);   // time
    put16(out, 0);   // date
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(name.size()));
    put16(out, 0);  // extra field
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), data.begin(), data.end());
    writer.entries.push_back(
        {std::string(name.begin(), name.end()), static_cast<std::uint32_t>(offset), crc, size});
    return {};
}

}  // namespace corvana_core::zip
