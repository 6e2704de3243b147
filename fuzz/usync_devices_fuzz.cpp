// A hostile answer to a user-sync device query, read as the client reads it and planned into the
// device registry's records against stored lists the input also picks. The first byte picks the
// sync mode, the second which answered users the registry already held (with another raw id).
// Every record planned keeps at least one device, and only the group refresh returns no addresses.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "corvana/registry/device_refresh_plan.hpp"
#include "corvana_binary/binary.hpp"
#include "corvana_core/usync/usync_requests.hpp"
#include "corvana_runtime/log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        corvana_runtime::log::set_level(corvana_runtime::log::Level::Off);
        return true;
    }();
    (void)quiet;
    if (size < 2) return 0;
    const auto mode = static_cast<corvana::SyncMode>(data[0] % 3);
    const std::uint8_t held = data[1];
    auto decoded = corvana_binary::binary::unmarshal(
        corvana_binary::SharedBytes(std::vector<std::uint8_t>(data + 2, data + size)));
    if (!decoded) return 0;
    auto response = corvana_core::usync::parse_response(decoded->root());
    if (!response) return 0;
    auto answer = corvana_core::usync::parse_user_device_list(*response);
    if (!answer) return 0;

    std::vector<corvana::SharedDeviceList> stored;
    for (std::size_t i = 0; i < answer->device_lists.size(); ++i) {
        if (((held >> (i % 8)) & 1) == 0) {
            stored.push_back(nullptr);
            continue;
        }
        const auto& list = answer->device_lists[i];
        corvana_json::DeviceListRecord record{
            std::string(list.user.user.view()), {}, 1, list.hash, static_cast<std::uint32_t>(i)};
        for (const auto& device : list.devices)
            record.devices.push_back({device.id, device.key_index, device.is_hosted});
        stored.push_back(std::make_shared<const corvana_core::SharedDeviceListRecord>(
            corvana_core::device_list_record::from_stored(std::move(record))));
    }
    auto plan = corvana::plan_device_refresh(answer->device_lists, stored, mode, 1'700'000'000);
    if (!plan) return 0;
    for (const auto& record : plan->records)
        if (record.record.devices.empty()) __builtin_trap();
    if (mode == corvana::SyncMode::GroupRefresh && !plan->addresses.empty()) __builtin_trap();
    for (const auto& reset : plan->resets)
        if (!reset.old) __builtin_trap();
    return 0;
}
