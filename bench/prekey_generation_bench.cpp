// One upload's key generation: a batch of 100 and of 1,000 one-time pre-keys made as the upload
// makes them (a fresh clamped key pair and its stored record per id), against the same number of
// bare libsodium base-point multiplications, the arithmetic floor of the batch.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include <sodium.h>

#include "corvana_signal/keys.hpp"
#include "corvana_signal/store/record_helpers.hpp"

namespace {

void PreKeyBatch(benchmark::State& state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        std::vector<std::vector<std::uint8_t>> records;
        records.reserve(count);
        for (std::uint32_t id = 1; id <= count; ++id) {
            const auto pair = corvana_signal::KeyPair::generate();
            std::vector<std::uint8_t> record;
            corvana_signal::write_pre_key_record(id, pair, record);
            records.push_back(std::move(record));
        }
        benchmark::DoNotOptimize(records.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void RawScalarMultBase(benchmark::State& state) {
    if (sodium_init() < 0) state.SkipWithError("libsodium did not start");
    const auto count = static_cast<std::uint32_t>(state.range(0));
    std::array<std::uint8_t, crypto_scalarmult_SCALARBYTES> secret{};
    std::array<std::uint8_t, crypto_scalarmult_BYTES> point{};
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < count; ++i) {
            randombytes_buf(secret.data(), secret.size());
            benchmark::DoNotOptimize(crypto_scalarmult_base(point.data(), secret.data()));
        }
        benchmark::DoNotOptimize(point.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

BENCHMARK(PreKeyBatch)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(RawScalarMultBase)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
