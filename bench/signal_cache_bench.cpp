// The Signal cache's flush of 2,000 dirty sessions beside encoding the same records alone: what
// the cache adds is collecting the marks, one batch call and clearing the marks again.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "corvana_core/signal_cache/signal_cache.hpp"
#include "corvana_runtime/test_runtime.hpp"

namespace {

using namespace corvana_core;
using corvana_signal::SessionRecord;

// A store that takes every batch and keeps nothing.
class SinkStore final : public SignalRecordStore {
public:
    template <class T>
    using Task = SignalStoreTask<T>;
    using Bytes = RecordBytes;
    using Rows = std::vector<std::pair<std::string, Bytes>>;
    using Identities = std::vector<std::pair<std::string, IdentityKeyBytes>>;
    using PreKeys = std::vector<std::pair<std::uint32_t, Bytes>>;
    std::size_t written = 0;

#define MIVO_SINK(signature, value) \
    signature override { co_return value; }
    MIVO_SINK(Task<void> put_identity(std::string, IdentityKeyBytes), SignalStoreResult<void>{})
    MIVO_SINK(Task<void> put_identities_batch(Identities), SignalStoreResult<void>{})
    MIVO_SINK(Task<std::optional<IdentityKeyBytes>> load_identity(std::string), std::nullopt)
    MIVO_SINK(Task<void> delete_identity(std::string), SignalStoreResult<void>{})
    MIVO_SINK(Task<void> delete_identities_batch(std::vector<std::string>), SignalStoreResult<void>{})
    MIVO_SINK(Task<std::optional<Bytes>> get_session(std::string), std::nullopt)
    MIVO_SINK(Task<void> put_session(std::string, Bytes), SignalStoreResult<void>{})
    Task<void> put_sessions_batch(Rows sessions) override {
        written += sessions.size();
        co_return SignalStoreResult<void>{};
    }
    MIVO_SINK(Task<Rows> get_sessions_batch(std::vector<std::string>),
              Rows{})
    MIVO_SINK(Task<void> delete_session(std::string), SignalStoreResult<void>{})
    MIVO_SINK(Task<void> delete_sessions_batch(std::vector<std::string>), SignalStoreResult<void>{})
    MIVO_SINK(Task<bool> has_session(std::string), false)
    MIVO_SINK(Task<bool> has_signal_state_for_user(std::string), false)
    MIVO_SINK(Task<void> store_prekey(std::uint32_t, Bytes, bool), SignalStoreResult<void>{})
    MIVO_SINK(Task<void> store_prekeys_batch(PreKeys, bool), SignalStoreResult<void>{})
    MIVO_SINK(Task<std::optional<Bytes>> load_prekey(std::uint32_t), std::nullopt)
    MIVO_SINK(Task<PreKeys> load_prekeys_batch(std::vector<std::uint32_t>),
              PreKeys{})
    MIVO_SINK(Task<void> mark_prekeys_uploaded(std::vector<std::uint32_t>), SignalStoreResult<void>{})
    MIVO_SINK(Task<void> remove_prekey(std::uint32_t), SignalStoreResult<void>{})
    MIVO_SINK(Task<void> remove_prekeys_batch(std::vector<std::uint32_t>), SignalStoreResult<void>{})
    MIVO_SINK(Task<std::uint32_t> get_prekey_id_bounds(), 0u)
    MIVO_SINK(Task<void> store_signed_prekey(std::uint32_t, Bytes), SignalStoreResult<void>{})
    MIVO_SINK(Task<std::optional<Bytes>> load_signed_prekey(std::uint32_t), std::nullopt)
    MIVO_SINK(Task<PreKeys> load_signed_prekeys(),
              PreKeys{})
    MIVO_SINK(Task<void> remove_signed_prekey(std::uint32_t), SignalStoreResult<void>{})
    MIVO_SINK(Task<void> put_sender_key(std::string, Bytes), SignalStoreResult<void>{})
    MIVO_SINK(Task<void> put_sender_keys_batch(Rows), SignalStoreResult<void>{})
    MIVO_SINK(Task<std::optional<Bytes>> get_sender_key(std::string), std::nullopt)
    MIVO_SINK(Task<void> delete_sender_key(std::string), SignalStoreResult<void>{})
    MIVO_SINK(Task<void> delete_sender_keys_batch(std::vector<std::string>), SignalStoreResult<void>{})
#undef MIVO_SINK
};

constexpr int session_count = 2000;

SessionRecord record_with(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    const corvana_signal::PublicKey key(bytes);
    SessionRecord record(corvana_signal::SessionState(
        3, key, key, corvana_signal::RootKey{corvana_signal::SecretBytes<32>(bytes)}, key));
    record.current_state()->set_sender_chain(corvana_signal::KeyPair::generate(),
                                             corvana_signal::ChainKey{corvana_signal::SecretBytes<32>(bytes), 7});
    return record;
}

std::string address_text(int i) { return std::to_string(4915100000000LL + i) + "@s.0"; }

void flush_2000_sessions(benchmark::State& state) {
    corvana_runtime::TestRuntime runtime;
    SinkStore store;
    SignalCache cache;
    const auto record = record_with(3);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < session_count; ++i)
            runtime.block_on(cache.store_session(
                corvana_signal::ProtocolAddress(std::to_string(4915100000000LL + i) + "@s",
                                                corvana_signal::DeviceId{0}),
                record));
        state.ResumeTiming();
        auto flushed = runtime.block_on(cache.flush(store));
        benchmark::DoNotOptimize(flushed);
    }
    state.SetItemsProcessed(state.iterations() * session_count);
}
BENCHMARK(flush_2000_sessions)->Unit(benchmark::kMillisecond);

void encode_2000_sessions(benchmark::State& state) {
    const auto record = record_with(3);
    const std::array<std::uint8_t, 16> seed{};
    for (auto _ : state) {
        std::vector<std::pair<std::string, RecordBytes>> batch;
        batch.reserve(session_count);
        for (int i = 0; i < session_count; ++i) batch.emplace_back(address_text(i), record.serialize(seed));
        benchmark::DoNotOptimize(batch);
    }
    state.SetItemsProcessed(state.iterations() * session_count);
}
BENCHMARK(encode_2000_sessions)->Unit(benchmark::kMillisecond);

}  // namespace
