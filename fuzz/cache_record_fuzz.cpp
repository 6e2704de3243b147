// Reads arbitrary bytes the way the client's caches read a stored record: as a device list, as a
// group routing record and as a LID mapping entry, straight from the text. Whatever reads must convert to the cached
// value and back, encode (the reader gives only UTF-8 texts), and read back to the same record;
// whatever reads stops reading once a second value follows it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvana_core/groups/group_routing_info.hpp"
#include "corvana_core/usync/usync_requests.hpp"
#include "corvana_json/device_json.hpp"
#include "corvana_json/group_routing_json.hpp"
#include "corvana_json/lid_pn_json.hpp"

using namespace corvana_json;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void device_list(std::string_view text) {
    auto record = device_list_json::read(text);
    if (!record) {
        (void)record.error().to_string();
        return;
    }
    check(!device_list_json::read(std::string(text) + " 0").has_value());
    const auto cached = corvana_core::device_list_record::from_stored(*record);
    check(corvana_core::device_list_record::to_stored(cached) == *record);
    const std::string written = device_list_json::write(*record);
    auto again = device_list_json::read(written);
    check(again.has_value() && *again == *record);
}

void group_routing(std::string_view text) {
    auto record = group_routing_json::read(text);
    if (!record) {
        (void)record.error().to_string();
        return;
    }
    check(!group_routing_json::read(std::string(text) + " 0").has_value());
    // The cached form keeps one phone address per LID, sorted; its stored form reads back whole.
    const auto cached = corvana_core::GroupRoutingInfo::from_de(std::move(*record));
    auto encoded = group_routing_json::encode(cached.to_de());
    check(encoded.has_value());
    auto again = group_routing_json::read(*encoded);
    check(again.has_value());
    check(*again == cached.to_de());
    const auto rebuilt = corvana_core::GroupRoutingInfo::from_de(std::move(*again));
    check(rebuilt.lid_entries() == cached.lid_entries());
    check(rebuilt.phone_index() == cached.phone_index());
}

void lid_pn_entry(std::string_view text) {
    auto entry = lid_pn_json::read(text);
    if (!entry) {
        (void)entry.error().to_string();
        return;
    }
    check(!lid_pn_json::read(std::string(text) + " 0").has_value());
    auto again = lid_pn_json::read(lid_pn_json::write(*entry));
    check(again.has_value() && *again == *entry);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    device_list(text);
    group_routing(text);
    lid_pn_entry(text);
    return 0;
}
