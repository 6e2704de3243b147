#include <algorithm>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/service.hpp"

namespace corvana_binary {

namespace {

// Phone numbers sort under the legacy server's name, as they always have.
std::string_view sort_name(JidServer server) {
    return server == JidServer::Pn ? service::legacy_pn_server : jid_server::name(server);
}

std::weak_ordering list_order(const Jid& a, const Jid& b) {
    if (auto c = sort_name(a.server) <=> sort_name(b.server); c != 0) return c;
    if (auto c = a.user.view() <=> b.user.view(); c != 0) return c;
    return a.device <=> b.device;
}

}  // namespace

bool Jid::matches_user(const Jid& address, const Jid& own_pn, const std::optional<Jid>& own_lid) {
    switch (address.server) {
        case JidServer::Pn: return address.user == own_pn.user;
        case JidServer::Lid: return own_lid && address.user == own_lid->user;
        default: return false;
    }
}

bool Jid::all_match(std::span<const Jid> list, const std::optional<Jid>& first,
                    const std::optional<Jid>& second) {
    if (list.empty() || (!first && !second)) return false;
    return std::ranges::all_of(list, [&](const Jid& entry) {
        return (first && entry.user == first->user) || (second && entry.user == second->user);
    });
}

void Jid::sort_dedup(std::vector<Jid>& list) {
    std::ranges::sort(list, [](const Jid& a, const Jid& b) { return list_order(a, b) < 0; });
    const auto tail = std::ranges::unique(
        list, [](const Jid& a, const Jid& b) { return list_order(a, b) == 0; });
    list.erase(tail.begin(), tail.end());
}

}  // namespace corvana_binary
