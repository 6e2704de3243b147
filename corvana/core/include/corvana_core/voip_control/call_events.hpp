#pragma once

// The event records a call keeps in order, and the searches call signalling runs over them.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_core/list_cursor.hpp"

namespace corvana_core {

// One record of a call's event list. Only the kinds the searches read have their own shape.
struct CallEventRecord {
    // Kind 2: a numbered exchange between two addresses.
    struct Numbered {
        std::vector<std::uint8_t> payload;
        corvana_binary::Jid first;
        corvana_binary::Jid second;
        std::uint32_t number = 0;
    };
    // Kind 3: a pair of addresses.
    struct Pair {
        corvana_binary::Jid first;
        corvana_binary::Jid second;
    };
    // Any other kind; the searches pass over it.
    struct Other {
        std::uint8_t kind = 0;
    };
    std::variant<Numbered, Pair, Other> value;
};

namespace call_events {

// Whether a kind-3 record for (first, second), in that order, lies ahead of the cursor; the
// position stops behind the record found, else at the end.
bool contains_pair(ListCursor<CallEventRecord>& cursor, const corvana_binary::Jid& first,
                   const corvana_binary::Jid& second);

// The number of the newest kind-2 record for (first, second) before the cursor's end; the end
// stops at the record found, else at the position.
std::optional<std::uint32_t> last_pair_number(ListCursor<CallEventRecord>& cursor,
                                              const corvana_binary::Jid& first,
                                              const corvana_binary::Jid& second);

}  // namespace call_events

}  // namespace corvana_core
