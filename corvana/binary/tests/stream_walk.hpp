#pragma once

#include <optional>
#include <variant>

#include "corvana_binary/bytes.hpp"
#include "corvana_binary/error.hpp"
#include "corvana_binary/node_stream.hpp"

namespace corvana_binary::testing {

// Walks every head of the stanza, as a reader that keeps nothing would; gives the failure.
inline std::optional<BinaryError> walk_heads(const SharedBytes& payload) {
    auto stream = NodeStream::create(payload);
    if (!stream) return stream.error();
    while (true) {
        auto item = stream->next();
        if (!item) return item.error();
        if (std::holds_alternative<NodeStream::EndOfStream>(*item)) break;
        if (std::holds_alternative<NodeStream::EndOfChildren>(*item))
            if (auto r = stream->skip_rest(); !r) return r.error();
    }
    if (auto r = stream->finish(); !r) return r.error();
    return std::nullopt;
}

}  // namespace corvana_binary::testing
