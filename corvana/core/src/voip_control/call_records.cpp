#include "corvana_core/voip_control/call_records.hpp"

#include <openssl/crypto.h>

namespace corvana_core::voip {

namespace {

constexpr std::uint64_t max_u64 = UINT64_MAX;

// Sums that stop at the largest value instead of wrapping.
struct Weight {
    std::uint64_t total = 0;
    Weight& add(std::uint64_t n) {
        total = n > max_u64 - total ? max_u64 : total + n;
        return *this;
    }
    Weight& add_product(std::uint64_t a, std::uint64_t b) {
        std::uint64_t product = 0;
        return add(__builtin_mul_overflow(a, b, &product) ? max_u64 : product);
    }
};

std::uint64_t bytes_weight(const Bytes& bytes) { return bytes.capacity(); }
std::uint64_t bytes_weight(const std::optional<Bytes>& bytes) { return bytes ? bytes->capacity() : 0; }
std::uint64_t jid_weight(const corvana_binary::Jid& jid) { return jid.user.is_inline() ? 0 : jid.user.size(); }
std::uint64_t jid_weight(const std::optional<corvana_binary::Jid>& jid) { return jid ? jid_weight(*jid) : 0; }

template <class T, class Each>
std::uint64_t list_weight(const std::vector<T>& list, Each&& each) {
    Weight w;
    w.add_product(list.capacity(), sizeof(T));
    for (const T& item : list) w.add(each(item));
    return w.total;
}

// What a hashed set or map can hold before it grows, each slot an entry.
template <class Table>
std::uint64_t usable_capacity(const Table& table) {
    // A table that never held anything has its one shared bucket and no storage of its own.
    if (table.empty() && table.bucket_count() <= 1) return 0;
    const double slots = static_cast<double>(table.bucket_count()) * static_cast<double>(table.max_load_factor());
    const auto usable = static_cast<std::uint64_t>(slots);
    return usable < table.size() ? table.size() : usable;
}

std::uint64_t device_weight(const CallDeviceEntry& d) {
    return Weight{}.add(bytes_weight(d.key)).add(bytes_weight(d.extra)).add(text_weight(d.id)).total;
}

std::uint64_t participant_weight(const CallParticipantEntry& p) {
    return Weight{}
        .add(list_weight(p.devices, device_weight))
        .add(bytes_weight(p.first))
        .add(bytes_weight(p.second))
        .add(jid_weight(p.jid))
        .add(jid_weight(p.alternate))
        .total;
}

std::uint64_t endpoint_weight(const RelayEndpointRecord& e) {
    return Weight{}
        .add(bytes_weight(e.address))
        .add(bytes_weight(e.token))
        .add(bytes_weight(e.address_v6))
        .add(bytes_weight(e.auth_token))
        .total;
}

std::uint64_t peer_item_weight(const PeerItem& item) {
    return Weight{}.add(bytes_weight(item.bytes)).add(text_weight(item.text)).add(jid_weight(item.jid)).total;
}

std::uint64_t plain_bytes(const Bytes& b) { return b.capacity(); }

void zero(void* data, std::size_t len) {
    if (len) OPENSSL_cleanse(data, len);
}

}  // namespace

std::uint64_t text_weight(const std::string& text) { return text.size() <= 24 ? 0 : text.size(); }

std::uint64_t relay_weight(const RelayRecord& r) {
    return Weight{}
        .add(bytes_weight(r.key))
        .add(bytes_weight(r.hbh_key))
        .add(bytes_weight(r.uuid))
        .add(bytes_weight(r.self_pid))
        .add(list_weight(r.relay_tokens, plain_bytes))
        .add(list_weight(r.auth_tokens, plain_bytes))
        .add(list_weight(r.endpoints, endpoint_weight))
        .total;
}

std::uint64_t record_weight(const CallRecord& record) {
    return Weight{}
        .add(bytes_weight(record.call_id))
        .add(bytes_weight(record.payload))
        .add(list_weight(record.participants, participant_weight))
        .add(record.relay ? relay_weight(*record.relay) : 0)
        .add(jid_weight(record.creator))
        .add(jid_weight(record.creator_alt))
        .total;
}

std::uint64_t peer_block_weight(const PeerBlock& block) {
    return Weight{}
        .add(bytes_weight(block.first))
        .add(bytes_weight(block.second))
        .add(jid_weight(block.jid))
        .add(list_weight(block.items, peer_item_weight))
        .total;
}

std::uint64_t call_state_weight(const CallEntry& entry) {
    Weight w;
    w.add(bytes_weight(entry.bytes));
    if (entry.record) w.add(record_weight(*entry.record));
    if (entry.peer_block) w.add(peer_block_weight(*entry.peer_block));
    w.add(jid_weight(entry.jid));
    w.add_product(usable_capacity(entry.addresses), sizeof(corvana_binary::Jid));
    for (const auto& jid : entry.addresses) w.add(jid_weight(jid));
    w.add_product(usable_capacity(entry.values_by_key), sizeof(std::pair<const std::string, std::uint64_t>));
    for (const auto& [key, value] : entry.values_by_key) w.add(text_weight(key));
    return w.total;
}

std::uint64_t call_peer_weight(const CallPeerEntry& entry) {
    return Weight{}
        .add(bytes_weight(entry.bytes))
        .add(list_weight(entry.addresses, [](const corvana_binary::Jid& j) { return jid_weight(j); }))
        .add(entry.record ? record_weight(*entry.record) : 0)
        .add(jid_weight(entry.jid))
        .add(text_weight(entry.text))
        .add(jid_weight(entry.first_alt))
        .add(jid_weight(entry.second_alt))
        .total;
}

std::uint64_t registry_weight(const RegistryUpdate& update) {
    return Weight{}
        .add(update.entry ? call_state_weight(*update.entry) : 0)
        .add(update.peer ? call_peer_weight(*update.peer) : 0)
        .add(text_weight(update.key))
        .total;
}

void wipe_bytes(Bytes& bytes) {
    zero(bytes.data(), bytes.size());
    bytes.clear();
    zero(bytes.data(), bytes.capacity());
}

void wipe_waiting_room_snapshot(WaitingRoomSecrets& snapshot) {
    wipe_bytes(snapshot.first);
    wipe_bytes(snapshot.second);
    for (std::vector<Bytes>* list : {&snapshot.first_list, &snapshot.second_list}) {
        for (Bytes& element : *list) wipe_bytes(element);
        list->clear();
        // The element slots held the strings' pointers and sizes; nothing of them stays behind.
        zero(static_cast<void*>(list->data()), list->capacity() * sizeof(Bytes));
    }
}

}  // namespace corvana_core::voip
