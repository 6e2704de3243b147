// A hostile "devices" notification, read as the client reads it: the stanza parser, the signed
// key-index list it carries, and the device entry upserted into a held device list. A parsed
// notice keeps its shape (one device for add and remove, a hash and no list for update), and a
// device list never holds one device number twice.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "corvana_binary/binary.hpp"
#include "corvana_core/devices/adv.hpp"
#include "corvana_core/notification/notifications.hpp"
#include "corvana_core/usync/usync_requests.hpp"

using namespace corvana_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t held = data[0];
    auto decoded = corvana_binary::binary::unmarshal(
        corvana_binary::SharedBytes(std::vector<std::uint8_t>(data + 1, data + size)));
    if (!decoded) return 0;
    auto notice = notification::parse_devices(decoded->root());
    if (!notice) return 0;
    const auto& op = notice->operation;
    const bool update = op.kind == DeviceNotificationType::Update;
    if (update != op.hash.has_value() || update != op.devices.empty() ||
        update == op.key_index_list.has_value())
        __builtin_trap();
    if (!update && op.devices.size() != 1) __builtin_trap();
    if (op.kind == DeviceNotificationType::Remove && op.key_index_list->ts == 0) __builtin_trap();
    if (notice->t < 0) __builtin_trap();
    if (update) return 0;

    const DeviceEntry& entry = op.devices.front();
    if (entry.lid && entry.lid->device != entry.jid.device) __builtin_trap();
    std::optional<adv::KeyIndexList> list;
    if (op.key_index_list->signed_list) list = adv::decode_key_index_list(*op.key_index_list->signed_list);
    if (list && entry.key_index && *entry.key_index > list->current_index &&
        !adv::key_index_is_listed(list, *entry.key_index))
        __builtin_trap();

    // A held list of up to eight devices, the first byte choosing which.
    corvana_json::DeviceListRecord stored{"1", {}, 1, std::nullopt, std::nullopt};
    for (std::uint16_t device = 0; device < 8; ++device)
        if ((held >> device) & 1) stored.devices.push_back({device, device, false});
    auto record = device_list_record::from_stored(std::move(stored));
    const std::size_t before = record.devices->size();
    record.upsert_device(entry.jid.device, entry.key_index, entry.jid.is_hosted());
    std::set<std::uint16_t> seen;
    for (const auto& info : *record.devices)
        if (!seen.insert(info.device_id).second) __builtin_trap();
    if (record.devices->size() != before && record.devices->size() != before + 1) __builtin_trap();
    return 0;
}
