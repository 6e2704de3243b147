// The pre-key upload of 812 keys written straight into bytes, against building the same stanza
// as a node and marshalling it, and against marshalling the ready node alone. Allocations per
// upload are reported beside the time: the direct path makes its reservation of 40 bytes a key and
// one growth, since a key takes 50 bytes on the wire.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

#include "corvana_binary/binary.hpp"
#include "corvana_core/prekeys/prekey_iqs.hpp"
#include "counting_allocator.hpp"

namespace {

namespace prekeys = corvana_core::prekeys;

constexpr std::size_t key_count = 812;
const std::string request_id = "3EB0C431C26A1916-42";

prekeys::PreKeyUpload upload() {
    prekeys::PreKeyUpload u;
    u.registration_id = 0x1234;
    u.identity_key.fill(0x11);
    for (std::size_t i = 0; i < key_count; ++i) {
        prekeys::PreKeyPublic key{static_cast<std::uint32_t>(1 + i), {}};
        key.public_key.fill(static_cast<std::uint8_t>(i));
        u.pre_keys.push_back(key);
    }
    u.signed_pre_key = {7, {}, std::vector<std::uint8_t>(64, 0x22)};
    return u;
}

corvana_core::RequestIdSource ids() { return {"x", std::make_shared<std::atomic<std::uint64_t>>(0)}; }

corvana_binary::Node ready_node(const prekeys::PreKeyUpload& u) {
    return prekeys::build_keys_node(u).to_node(ids(), request_id);
}

void report(benchmark::State& state, std::size_t before) {
    state.counters["allocs/upload"] =
        static_cast<double>(bench::allocations - before) / static_cast<double>(state.iterations());
}

void direct(benchmark::State& state) {
    const auto u = upload();
    std::vector<std::uint8_t> check;
    if (!prekeys::build_upload_iq(u, request_id, check) || check != corvana_binary::binary::marshal(ready_node(u)))
        state.SkipWithError("the two paths write different bytes");
    const std::size_t before = bench::allocations;
    for (auto _ : state) {
        std::vector<std::uint8_t> out;
        auto written = prekeys::build_upload_iq(u, request_id, out);
        benchmark::DoNotOptimize(written);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, before);
}

void node_form(benchmark::State& state) {
    const auto u = upload();
    const std::size_t before = bench::allocations;
    for (auto _ : state) {
        auto bytes = corvana_binary::binary::marshal(ready_node(u));
        benchmark::DoNotOptimize(bytes);
    }
    report(state, before);
}

void marshal_ready_node(benchmark::State& state) {
    const auto node = ready_node(upload());
    const std::size_t before = bench::allocations;
    for (auto _ : state) {
        auto bytes = corvana_binary::binary::marshal(node);
        benchmark::DoNotOptimize(bytes);
    }
    report(state, before);
}

BENCHMARK(direct);
BENCHMARK(node_form);
BENCHMARK(marshal_ready_node);

}  // namespace
