// Walks an arbitrary frame payload with the streaming decoder, and decodes it whole as well.
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "corvana_binary/binary.hpp"
#include "corvana_binary/node_stream.hpp"

using namespace corvana_binary;

namespace {

// Reads every head, taking every third node whole, then checks the payload is used up.
void walk(const SharedBytes& payload) {
    auto stream = NodeStream::create(payload);
    if (!stream) return;
    for (std::size_t step = 0; step < 100000; ++step) {
        if (step % 3 == 2) {
            auto node = stream->next_owned();
            if (!node) return;
            if (*node) continue;
            if (!stream->skip_rest()) return;
            continue;
        }
        auto item = stream->next();
        if (!item) return;
        if (std::holds_alternative<NodeStream::EndOfStream>(*item)) break;
        if (std::holds_alternative<NodeStream::EndOfChildren>(*item) && !stream->skip_rest()) return;
    }
    (void)stream->finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const SharedBytes payload(std::vector<std::uint8_t>(data, data + size));
    walk(payload);
    if (auto bytes = binary::decompress_payload(payload)) (void)binary::unmarshal(*bytes);
    if (auto stream = NodeStream::create(payload)) (void)std::move(*stream).into_inflated();
    return 0;
}
