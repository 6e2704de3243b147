// Reads arbitrary bytes as the answer to an info-query: the first byte picks the reader, the rest
// is decoded into a node. A reader returns a record or one failure, and its records keep their
// rules (limits on counts and numbers, the fields their kinds demand).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "corvana_binary/binary.hpp"
#include "iq_answer_readers_a.hpp"
#include "iq_answer_readers_b.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The second table follows the first: its seeds' first bytes count from the first's size.
    static const std::vector<iq_answer_readers::Reader> readers = [] {
        std::vector<iq_answer_readers::Reader> all = iq_answer_readers::readers_a();
        for (const auto& r : iq_answer_readers_b::readers) all.push_back({r.name, r.read});
        return all;
    }();
    if (size < 1) return 0;
    const auto& reader = readers[data[0] % readers.size()];
    auto decoded = corvana_binary::binary::unmarshal(
        corvana_binary::SharedBytes(std::vector<std::uint8_t>(data + 1, data + size)));
    if (!decoded) return 0;
    reader.read(decoded->root());
    return 0;
}
