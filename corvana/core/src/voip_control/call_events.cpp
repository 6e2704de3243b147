#include "corvana_core/voip_control/call_events.hpp"

namespace corvana_core::call_events {

bool contains_pair(ListCursor<CallEventRecord>& cursor, const corvana_binary::Jid& first,
                   const corvana_binary::Jid& second) {
    while (cursor.position < cursor.end) {
        const auto& record = cursor.items[cursor.position++];
        const auto* pair = std::get_if<CallEventRecord::Pair>(&record.value);
        if (pair && pair->first == first && pair->second == second) return true;
    }
    return false;
}

std::optional<std::uint32_t> last_pair_number(ListCursor<CallEventRecord>& cursor,
                                              const corvana_binary::Jid& first,
                                              const corvana_binary::Jid& second) {
    while (cursor.end > cursor.position) {
        const auto& record = cursor.items[--cursor.end];
        const auto* numbered = std::get_if<CallEventRecord::Numbered>(&record.value);
        if (numbered && numbered->first == first && numbered->second == second)
            return numbered->number;
    }
    return std::nullopt;
}

}  // namespace corvana_core::call_events
