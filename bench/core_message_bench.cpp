// Padded message encoding against encoding the message and copying it into a buffer with room for
// the padding; reading a received message stanza against only decoding its frame. Allocations
// per operation are reported beside the time: padded encoding sizes its output once.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "corvana_binary/binary.hpp"
#include "corvana_core/message_info.hpp"
#include "corvana_core/messages/padding.hpp"
#include "corvana_proto/schema/message.hpp"
#include "counting_allocator.hpp"

namespace {

using namespace corvana_binary;

corvana_proto::Message sample_message() {
    corvana_proto::Message m;
    auto& text = m.extended_text_message.emplace();
    text.text = std::string(400, 'x');
    text.matched_text = "https://example.invalid/page";
    auto& context = m.message_context_info.emplace();
    context.message_secret = std::vector<std::uint8_t>(32, 7);
    return m;
}

void padded(benchmark::State& state) {
    const auto message = sample_message();
    const std::size_t before = bench::allocations;
    for (auto _ : state) {
        auto bytes = corvana_core::messages::encode_message_padded(message);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["allocs/op"] =
        static_cast<double>(bench::allocations - before) / static_cast<double>(state.iterations());
}

void encode_then_copy(benchmark::State& state) {
    const auto message = sample_message();
    const std::size_t before = bench::allocations;
    for (auto _ : state) {
        auto encoded = corvana_proto::Message::encode_to_vec(message).value();
        std::vector<std::uint8_t> out(encoded.size() + 16);
        std::memcpy(out.data(), encoded.data(), encoded.size());
        std::memset(out.data() + encoded.size(), 16, 16);
        benchmark::DoNotOptimize(out);
    }
    state.counters["allocs/op"] =
        static_cast<double>(bench::allocations - before) / static_cast<double>(state.iterations());
}

std::vector<std::uint8_t> message_frame() {
    Node n = NodeBuilder("message")
                 .attrs({{"id", "3EB0C431C26A1916E07A"},
                         {"from", Jid("120363000000000001", JidServer::Group).to_string()},
                         {"participant", Jid("4915100000002", JidServer::Pn, 0, 3).to_string()},
                         {"addressing_mode", "pn"},
                         {"participant_lid", Jid("77000001", JidServer::Lid, 0, 3).to_string()},
                         {"type", "text"},
                         {"notify", "Ann"},
                         {"t", "1700000000"}})
                 .children({NodeBuilder("enc").attrs({{"v", "2"}, {"type", "skmsg"}}).bytes(std::vector<std::uint8_t>(120, 1)).build(),
                            NodeBuilder("reporting")
                                .children({NodeBuilder("reporting_token").attr("v", "2").bytes(std::vector<std::uint8_t>(16, 2)).build()})
                                .build()})
                 .build();
    auto wire = binary::marshal(n).value();
    return std::vector<std::uint8_t>(wire.begin() + 1, wire.end());
}

void decode_only(benchmark::State& state) {
    const auto frame = message_frame();
    for (auto _ : state) {
        auto decoded = binary::unmarshal(SharedBytes(frame));
        benchmark::DoNotOptimize(decoded);
    }
}

void decode_and_parse(benchmark::State& state) {
    const auto frame = message_frame();
    const Jid own_pn("4915100000001", JidServer::Pn);
    const std::optional<Jid> own_lid = Jid("77000009", JidServer::Lid);
    for (auto _ : state) {
        auto decoded = binary::unmarshal(SharedBytes(frame));
        auto info = corvana_core::messages::parse_message_stanza(decoded->root(), own_pn, own_lid);
        benchmark::DoNotOptimize(info);
    }
}

BENCHMARK(padded);
BENCHMARK(encode_then_copy);
BENCHMARK(decode_only);
BENCHMARK(decode_and_parse);

}  // namespace
