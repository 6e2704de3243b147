// Encoding and decoding of a chat message by the generated records, beside the same message
// through stock protobuf code generated from the same schema file, so the ratio shows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "corvana_proto/schema/message.hpp"
#include "stock/message.pb.h"

namespace {

using corvana_proto::Message;

// A text message quoting through a wrapper, with a sender key and a chat record beside it.
Message sample_message() {
    Message m;
    m.conversation = std::string(
        "Meet at the station at eight? The train leaves at 8:20 from platform 4, and I have the "
        "tickets already. Bring the charger, the map and something to eat for the way back.");
    auto& key = m.sender_key_distribution_message.emplace();
    key.group_id = "120363025246125888@group.ruvevidu.net";
    key.axolotl_sender_key_distribution_message = std::vector<std::uint8_t>(180, 0x5A);
    auto& chat = m.chat.emplace();
    chat.display_name = "Weekend trip";
    chat.id = "120363025246125888@group.ruvevidu.net";
    Message& inner = m.view_once_message.emplace().message.emplace();
    inner.conversation = std::string(600, 'q');
    auto& split = inner.split_payment_update_message.emplace();
    split.split_id = "A1B2C3D4E5F6";
    split.participant_jid = "15551234567@pn.ruvevidu.net";
    return m;
}

const std::vector<std::uint8_t>& sample_bytes() {
    static const std::vector<std::uint8_t> bytes = Message::encode_to_vec(sample_message()).value();
    return bytes;
}

void BM_Encode(benchmark::State& state) {
    const Message m = sample_message();
    for (auto _ : state) {
        auto bytes = Message::encode_to_vec(m);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(state.iterations() * sample_bytes().size());
}
BENCHMARK(BM_Encode);

void BM_Decode(benchmark::State& state) {
    const auto& bytes = sample_bytes();
    for (auto _ : state) {
        auto m = Message::decode(bytes);
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_Decode);

void BM_StockEncode(benchmark::State& state) {
    const auto& bytes = sample_bytes();
    stock::Message m;
    m.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
    for (auto _ : state) {
        std::string out = m.SerializeAsString();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_StockEncode);

void BM_StockDecode(benchmark::State& state) {
    const auto& bytes = sample_bytes();
    for (auto _ : state) {
        stock::Message m;
        const bool parsed = m.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
        benchmark::DoNotOptimize(parsed);
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_StockDecode);

}  // namespace
