// Decodes arbitrary bytes as a call stanza and hands it and each of its children to every
// group-call reader. A reader returns a whole record or one failure; what it returns must keep
// the records' limits, and an epoch rekey the client writes must read back.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "corvana_binary/binary.hpp"
#include "corvana_core/stanza/group_call.hpp"

using namespace corvana_binary;
using namespace corvana_core;

namespace {

void check_relay(const GroupCallRelay& relay) {
    if (relay.tokens.size() > 64 || relay.auth_tokens.size() > 64) __builtin_trap();
    for (const auto& e : relay.endpoints)
        if (e.address.has_value() != e.port.has_value() || (e.address && e.raw.size() != 6)) __builtin_trap();
}

void check_snapshot(const GroupCallSnapshot& s) {
    if (s.call_id.empty() || s.media.empty()) __builtin_trap();
    if (s.relay) check_relay(*s.relay);
}

void round_trip_rekey(const GroupEpochRekey& rekey) {
    if (rekey.ciphertext.empty() || rekey.keygen != 2 || rekey.version != 2) __builtin_trap();
    GroupEpochRekeyRequest request;
    request.to = rekey.call_creator;
    request.stanza_id = "S";
    request.call_id = rekey.call_id;
    request.call_creator = rekey.call_creator;
    request.transaction_id = rekey.transaction_id;
    request.ciphertext = {rekey.call_creator, rekey.encryption_type, rekey.ciphertext};
    request.device_identity = std::vector<std::uint8_t>{1};
    auto built = call::build_group_epoch_rekey(request);
    const bool buildable = !rekey.call_creator.user.empty() && rekey.transaction_id != 0;
    if (built.has_value() != buildable) __builtin_trap();
    if (!built) return;
    auto wire = binary::marshal(built->children()->front());
    if (!wire) return;  // an address the codec has no form for
    auto decoded = binary::unmarshal(SharedBytes(std::vector<std::uint8_t>(wire->begin() + 1, wire->end())));
    if (!decoded) __builtin_trap();
    auto again = call::parse_enc_rekey(decoded->root().to_owned());
    // The call id is left out: a text that spells an address comes back in the address's own form.
    if (!again || again->ciphertext != rekey.ciphertext || again->encryption_type != rekey.encryption_type ||
        again->transaction_id != rekey.transaction_id)
        __builtin_trap();
}

void read_child(const Node& n) {
    if (auto s = call::parse_group_snapshot(n, SnapshotEnvelope::Offer); s && *s) check_snapshot(**s);
    if (auto s = call::parse_group_update(n)) check_snapshot(*s);
    if (auto r = call::parse_group_relay(n)) check_relay(*r);
    (void)call::parse_group_info(n, "C", Jid("1", JidServer::Pn));
    (void)call::parse_group_user(n);
    (void)call::parse_group_device(n);
    (void)call::parse_relay_endpoint(n);
    (void)call::parse_user_action(n);
    (void)call::parse_screen_share(n);
    if (auto w = call::parse_waiting_room_update(n); w && w->users.size() > WaitingRoomSnapshot::max_users) __builtin_trap();
    if (auto w = call::parse_waiting_room(n); w && w->users.size() > WaitingRoomSnapshot::max_users) __builtin_trap();
    if (auto k = call::parse_enc_rekey(n)) round_trip_rekey(*k);
    if (const auto* kids = n.children())
        if (call::collect_indexed_tokens(*kids, "token").size() > 64) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto decoded = binary::unmarshal(SharedBytes(std::vector<std::uint8_t>(data, data + size)));
    if (!decoded) return 0;
    const Node root = decoded->root().to_owned();
    read_child(root);
    (void)call::parse_link_join_ack(root);
    if (const auto* kids = root.children()) {
        for (const Node& child : *kids) {
            read_child(child);
            (void)call::build_ack(root, child.tag.view());
        }
    }
    return 0;
}
