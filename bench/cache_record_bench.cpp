// Reading 1,000 stored device lists with the strict record reader (every key checked, numbers
// held to their ranges, the typed record built) beside a plain parse of the same bytes into a
// generic JSON tree: the price of strictness and of building the record.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvana_json/device_json.hpp"

namespace {

constexpr int record_count = 1000;

std::vector<std::string> stored_lists() {
    std::vector<std::string> texts;
    texts.reserve(record_count);
    for (int i = 0; i < record_count; ++i) {
        corvana_json::DeviceListRecord record;
        record.user = std::to_string(15550000000LL + i);
        record.timestamp = 1'700'000'000 + i;
        for (int d = 0; d <= i % 5; ++d)
            record.devices.push_back({static_cast<std::uint16_t>(d == 4 ? 99 : d),
                                      d == 0 ? std::nullopt : std::optional<std::uint32_t>(d),
                                      d == 4});
        if (i % 2) record.phash = "2:" + std::to_string(i * 7919);
        if (i % 3) record.raw_id = static_cast<std::uint32_t>(i);
        texts.push_back(corvana_json::device_list_json::write(record));
    }
    return texts;
}

void BM_RecordReader(benchmark::State& state) {
    const auto texts = stored_lists();
    for (auto _ : state) {
        std::size_t devices = 0;
        for (const auto& text : texts) {
            auto record = corvana_json::device_list_json::read(text);
            if (record) devices += record->devices.size();
        }
        benchmark::DoNotOptimize(devices);
    }
    state.SetItemsProcessed(state.iterations() * record_count);
}
BENCHMARK(BM_RecordReader);

void BM_PlainParse(benchmark::State& state) {
    const auto texts = stored_lists();
    for (auto _ : state) {
        std::size_t devices = 0;
        for (const auto& text : texts) {
            auto tree = nlohmann::json::parse(text);
            devices += tree["devices"].size();
        }
        benchmark::DoNotOptimize(devices);
    }
    state.SetItemsProcessed(state.iterations() * record_count);
}
BENCHMARK(BM_PlainParse);

}  // namespace
