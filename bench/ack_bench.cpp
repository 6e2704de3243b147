// The transport acknowledgement written straight into bytes, against building the same "ack" as a
// node and marshalling it, for a received message and a received receipt. Allocations per ack are
// reported beside the time: the direct path should make one.
#include <benchmark/benchmark.h>

#include <vector>

#include "corvana_binary/binary.hpp"
#include "corvana_core/stanza/ack.hpp"
#include "counting_allocator.hpp"

namespace {

using namespace corvana_binary;

const Jid own("4915100000001", JidServer::Pn);
const Jid group("120363000000000001", JidServer::Group);
const Jid sender("4915100000002", JidServer::Pn, 0, 3);

Node received_message() {
    return NodeBuilder("message")
        .attr("id", "3EB0C431C26A1916E07A")
        .attr_jid("from", group)
        .attr("type", "text")
        .attr_jid("participant", sender)
        .attr_i64("t", 1700000000)
        .build();
}

Node received_receipt() {
    return NodeBuilder("receipt").attr("id", "3EB0C431C26A1916E07A").attr_jid("from", sender).attr("type", "read").build();
}

// The acknowledgement as the node path builds it, copying the received node's values.
Node ack_node(const Node& received, bool names_own_device) {
    Node ack = NodeBuilder("ack").attr("class", received.tag.view()).build();
    ack.attrs.insert(StaticText("id"), *received.attrs.find("id"));
    ack.attrs.insert(StaticText("to"), *received.attrs.find("from"));
    if (names_own_device) ack.attrs.insert(StaticText("from"), NodeValue(own));
    for (StaticText key : {StaticText("participant"), StaticText("recipient"), StaticText("type")})
        if (const auto* v = received.attrs.find(key.view())) ack.attrs.insert(key, *v);
    return ack;
}

void direct(benchmark::State& state, Node (*make)()) {
    const Node received = make();
    const bool names_own_device = received.tag == "message";
    const auto written = corvana_core::ack::build_node(received, own, true);
    const auto marshalled = binary::marshal(ack_node(received, names_own_device));
    if (!written || !marshalled || *written != *marshalled) state.SkipWithError("the two paths write different bytes");
    const std::size_t before = bench::allocations;
    for (auto _ : state) {
        auto bytes = corvana_core::ack::build_node(received, own, true);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["allocs/ack"] =
        static_cast<double>(bench::allocations - before) / static_cast<double>(state.iterations());
}

void via_node(benchmark::State& state, Node (*make)()) {
    const Node received = make();
    const bool names_own_device = received.tag == "message";
    const std::size_t before = bench::allocations;
    for (auto _ : state) {
        auto bytes = binary::marshal_with_capacity(ack_node(received, names_own_device), 64);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["allocs/ack"] =
        static_cast<double>(bench::allocations - before) / static_cast<double>(state.iterations());
}

BENCHMARK_CAPTURE(direct, message, received_message);
BENCHMARK_CAPTURE(via_node, message, received_message);
BENCHMARK_CAPTURE(direct, receipt, received_receipt);
BENCHMARK_CAPTURE(via_node, receipt, received_receipt);

}  // namespace
