#include "corvana_proto/output.hpp"

#include <bit>

namespace corvana_proto::wire {

namespace {

template <class T>
void write_little_endian(std::vector<std::uint8_t>& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

void write_fixed32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    write_little_endian(out, value);
}

void write_fixed64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    write_little_endian(out, value);
}

void write_float(std::vector<std::uint8_t>& out, float value) {
    write_little_endian(out, std::bit_cast<std::uint32_t>(value));
}

void write_double(std::vector<std::uint8_t>& out, double value) {
    write_little_endian(out, std::bit_cast<std::uint64_t>(value));
}

}  // namespace corvana_proto::wire
