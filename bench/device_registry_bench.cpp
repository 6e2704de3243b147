// The devices of a 1,000-member group read from a warm registry (every list in the device-list
// cache, the members' LIDs known), beside 1,000 lookups in a plain std::unordered_map of the same
// lists: the price of the registry's keys, cache and address conversion.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvana/client.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "mivo_test_service/memory_backend.hpp"

namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_runtime::Task;

constexpr int member_count = 1000;

std::vector<corvana_core::DeviceInfo> devices_of(int member) {
    std::vector<corvana_core::DeviceInfo> devices{{0, std::nullopt, false}};
    for (int d = 1; d <= member % 4; ++d)
        devices.push_back({static_cast<std::uint16_t>(d), 1u, false});
    return devices;
}

struct WarmRegistry {
    corvana_runtime::TestRuntime runtime;
    std::shared_ptr<corvana::Client> client;
    std::vector<Jid> members;

    WarmRegistry() {
        corvana_runtime::log::set_level(corvana_runtime::log::Level::Off);
        corvana::ClientParts parts;
        parts.runtime = &runtime;
        parts.persistence = std::make_shared<corvana::PersistenceManager>(
            corvana_core::Device::generate(), std::make_shared<mivo_test_service::MemoryBackend>());
        client = corvana::Client::create(std::move(parts)).first;
        auto held = runtime.block_on(client->lid_pn_cache().mutation_lock());
        for (int i = 0; i < member_count; ++i) {
            const std::string phone = "1555" + std::to_string(1'000'000 + i);
            const std::string lid = "9" + std::to_string(10'000'000 + i);
            runtime.block_on(client->lid_pn_cache().add_mapping(
                corvana::LidPnEntry{std::make_shared<const std::string>(lid),
                                    std::make_shared<const std::string>(phone), 1,
                                    corvana_core::LearningSource::Usync}));
            client->device_list_cache().put_device_list(
                lid,
                std::make_shared<const corvana_core::SharedDeviceListRecord>(
                    corvana_core::device_list_record::from_stored({lid, devices_of(i), 1, {}, 1})));
            members.emplace_back(phone, JidServer::Pn);
        }
    }
};

void BM_GroupDevicesFromWarmRegistry(benchmark::State& state) {
    static WarmRegistry warm;
    for (auto _ : state) {
        auto batch =
            warm.runtime.block_on(warm.client->get_devices_from_registry_batch(warm.members));
        if (!batch.unknown.empty()) state.SkipWithError("a member missed the cache");
        benchmark::DoNotOptimize(batch);
    }
    state.SetItemsProcessed(state.iterations() * member_count);
}
BENCHMARK(BM_GroupDevicesFromWarmRegistry);

void BM_ThousandMapLookups(benchmark::State& state) {
    std::unordered_map<std::string, std::vector<corvana_core::DeviceInfo>> lists;
    std::vector<std::string> keys;
    for (int i = 0; i < member_count; ++i) {
        keys.push_back("1555" + std::to_string(1'000'000 + i));
        lists[keys.back()] = devices_of(i);
    }
    for (auto _ : state) {
        std::vector<Jid> found;
        for (const auto& key : keys) {
            const auto& devices = lists.find(key)->second;
            for (const auto& device : devices)
                found.emplace_back(key, JidServer::Pn, 0, device.device_id);
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * member_count);
}
BENCHMARK(BM_ThousandMapLookups);

}  // namespace
