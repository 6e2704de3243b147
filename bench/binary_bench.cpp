// Encoding and decoding of typical stanzas, each beside a memcpy of the same number of bytes so
// the ratio shows, and the token lookup, which must not allocate on a hit.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "counting_allocator.hpp"
#include "corvana_binary/binary.hpp"
#include "corvana_binary/token.hpp"

namespace {

using namespace corvana_binary;

// A message stanza as it goes out: a few attributes and an "enc" child of 1 KiB.
Node message_stanza() {
    return NodeBuilder("message")
        .attr_jid("to", Jid("4915123456789", JidServer::Pn, 0, 3))
        .attr("id", "3EB0C431C26A1916E07A")
        .attr("type", "text")
        .attr_i64("t", 1700000000)
        .child(NodeBuilder("enc").attr("v", "2").attr("type", "msg").bytes(std::vector<std::uint8_t>(1024, 0xA5)).build())
        .build();
}

// A list of 200 children, as in a device or participant list.
Node list_stanza() {
    std::vector<Node> items;
    for (int i = 0; i < 200; ++i) {
        items.push_back(NodeBuilder("participant")
                            .attr_jid("jid", Jid(std::to_string(4915100000000 + i), JidServer::Pn, 0, 1))
                            .attr("type", "admin")
                            .build());
    }
    return NodeBuilder("list").children(std::move(items)).build();
}

std::vector<std::uint8_t> body_of(const Node& node) {
    auto wire = binary::marshal(node).value();
    return std::vector<std::uint8_t>(wire.begin() + 1, wire.end());
}

void encode(benchmark::State& state, Node (*make)()) {
    const Node node = make();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = binary::marshal(node);
        bytes = out->size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void decode(benchmark::State& state, Node (*make)()) {
    const SharedBytes body(body_of(make()));
    for (auto _ : state) {
        auto node = binary::unmarshal(body);
        benchmark::DoNotOptimize(node);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void copy(benchmark::State& state, Node (*make)()) {
    const std::vector<std::uint8_t> body = body_of(make());
    for (auto _ : state) {
        std::vector<std::uint8_t> out(body.size());
        std::memcpy(out.data(), body.data(), body.size());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

BENCHMARK_CAPTURE(encode, message, message_stanza);
BENCHMARK_CAPTURE(decode, message, message_stanza);
BENCHMARK_CAPTURE(copy, message, message_stanza);
BENCHMARK_CAPTURE(encode, list200, list_stanza);
BENCHMARK_CAPTURE(decode, list200, list_stanza);
BENCHMARK_CAPTURE(copy, list200, list_stanza);

void token_lookup(benchmark::State& state) {
    const char* words[] = {"message", "participant", "read-self", "1961", "type", "urn:xmpp:ping"};
    const std::size_t before = bench::allocations;
    std::size_t i = 0;
    for (auto _ : state) {
        auto t = token::lookup_string(words[i++ % std::size(words)]);
        benchmark::DoNotOptimize(t);
    }
    state.counters["allocations"] = static_cast<double>(bench::allocations - before);
}
BENCHMARK(token_lookup);

void token_miss(benchmark::State& state) {
    const char* words[] = {"messages", "Type", "3EB0C431C26A1916E07A", "hello world"};
    std::size_t i = 0;
    for (auto _ : state) {
        auto t = token::lookup_string(words[i++ % std::size(words)]);
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(token_miss);

}  // namespace
