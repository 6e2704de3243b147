// Encoding and decoding of chat messages by the generated records, beside the same messages
// through stock protobuf code generated from the same schema file, so the ratio shows. Two
// messages: a quoting group reply with a link preview, and a photo; and the decoding of a
// history-sync payload, which arrives in large blobs while the account links.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "corvana_proto/schema/history_sync.hpp"
#include "corvana_proto/schema/message.hpp"
#include "stock/history_sync.pb.h"
#include "stock/message.pb.h"

namespace {

using corvana_proto::Message;

std::vector<std::uint8_t> filled(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 31);
    return bytes;
}

const char* const group = "120363025246125888@group.ruvevidu.net";

// A group reply with a link preview: it quotes an earlier message and mentions three members.
Message text_reply() {
    Message m;
    auto& text = m.extended_text_message.emplace();
    text.text =
        "@15551234567 @15557654321 @15550001111 here is the timetable for Saturday: "
        "https://trains.example.org/timetable?line=4&day=sat - the 8:20 from platform 4 is the "
        "one, the 9:05 is too late for the ferry. Bring the charger and something to eat.";
    text.matched_text = "https://trains.example.org/timetable?line=4&day=sat";
    text.title = "Line 4 timetable - Saturdays";
    text.description = "Departures, platforms and connections for Saturday services on line 4.";
    text.preview_type = corvana_proto::PreviewType::NONE;
    text.jpeg_thumbnail = filled(2400, 7);
    text.thumbnail_height = 160;
    text.thumbnail_width = 160;
    auto& context = text.context_info.emplace();
    context.stanza_id = "3EB0C767D26A1D5A8F1C";
    context.participant = "15557654321@pn.ruvevidu.net";
    context.remote_jid = group;
    context.mentioned_jid = {"15551234567@pn.ruvevidu.net", "15557654321@pn.ruvevidu.net",
                             "15550001111@pn.ruvevidu.net"};
    context.expiration = 604800;
    context.ephemeral_setting_timestamp = 1765000000;
    context.quoted_message.emplace().conversation =
        "Which train are we taking on Saturday? I can't find the timetable anywhere.";
    return m;
}

// A photo with its thumbnail, a caption and a mention.
Message photo() {
    Message m;
    auto& image = m.image_message.emplace();
    image.url = "https://media.ruvevidu.net/v/t62.7118-24/31245678_912345678901234_n.enc";
    image.mimetype = "image/jpeg";
    image.caption = "The view from the ferry @15551234567";
    image.file_sha256 = filled(32, 1);
    image.file_length = 284311;
    image.height = 1600;
    image.width = 1200;
    image.media_key = filled(32, 2);
    image.file_enc_sha256 = filled(32, 3);
    image.direct_path = "/v/t62.7118-24/31245678_912345678901234_n.enc?ccb=11-4";
    image.media_key_timestamp = 1765000000;
    image.jpeg_thumbnail = filled(5200, 4);
    image.scans_sidecar = filled(40, 5);
    image.scan_lengths = {4096, 18000, 61000, 201215};
    image.mid_quality_file_sha256 = filled(32, 6);
    auto& context = image.context_info.emplace();
    context.mentioned_jid = {"15551234567@pn.ruvevidu.net"};
    context.expiration = 604800;
    return m;
}

Message sample_message(int which) {
    return which == 0 ? text_reply() : photo();
}

const std::vector<std::uint8_t>& sample_bytes(int which) {
    static const std::vector<std::uint8_t> bytes[] = {
        Message::encode_to_vec(sample_message(0)).value(),
        Message::encode_to_vec(sample_message(1)).value()};
    return bytes[which];
}

void BM_Encode(benchmark::State& state, int which) {
    const Message m = sample_message(which);
    for (auto _ : state) {
        auto bytes = Message::encode_to_vec(m);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(state.iterations() * sample_bytes(which).size());
}
BENCHMARK_CAPTURE(BM_Encode, text_reply, 0);
BENCHMARK_CAPTURE(BM_Encode, photo, 1);

void BM_Decode(benchmark::State& state, int which) {
    const auto& bytes = sample_bytes(which);
    for (auto _ : state) {
        auto m = Message::decode(bytes);
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK_CAPTURE(BM_Decode, text_reply, 0);
BENCHMARK_CAPTURE(BM_Decode, photo, 1);

void BM_StockEncode(benchmark::State& state, int which) {
    const auto& bytes = sample_bytes(which);
    stock::Message m;
    m.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
    for (auto _ : state) {
        std::string out = m.SerializeAsString();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK_CAPTURE(BM_StockEncode, text_reply, 0);
BENCHMARK_CAPTURE(BM_StockEncode, photo, 1);

void BM_StockDecode(benchmark::State& state, int which) {
    const auto& bytes = sample_bytes(which);
    for (auto _ : state) {
        stock::Message m;
        const bool parsed = m.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
        benchmark::DoNotOptimize(parsed);
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK_CAPTURE(BM_StockDecode, text_reply, 0);
BENCHMARK_CAPTURE(BM_StockDecode, photo, 1);

// A history-sync payload of 40 chats of 25 messages each, half of them groups, with the push
// names of their members: about what one blob of a linking account holds.
corvana_proto::HistorySync history_sync() {
    using namespace corvana_proto;
    HistorySync payload;
    payload.sync_type = HistorySync::HistorySyncType::INITIAL_BOOTSTRAP;
    for (int chat = 0; chat < 40; ++chat) {
        const bool is_group = chat % 2 == 1;
        const std::string id = is_group ? "1203630252461" + std::to_string(25000 + chat) +
                                              "@group.ruvevidu.net"
                                        : "1555" + std::to_string(1000000 + chat) +
                                              "@pn.ruvevidu.net";
        Conversation& c = payload.conversations.emplace_back();
        c.id = id;
        c.name = "Chat " + std::to_string(chat);
        c.value_6 = static_cast<std::uint32_t>(chat % 3);
        c.tc_token = filled(32, static_cast<std::uint8_t>(chat));
        c.tc_token_timestamp = 1700000000 + chat;
        for (int i = 0; i < 25; ++i) {
            WebMessageInfo info;
            info.key = MessageKey{.remote_jid = id,
                                  .from_me = i % 3 == 0,
                                  .id = "3EB0" + std::to_string(0x5A17C0DE + chat * 100 + i),
                                  .participant = is_group ? std::optional<std::string>(
                                                                "1555000" + std::to_string(1000 + i) +
                                                                "@pn.ruvevidu.net")
                                                          : std::nullopt};
            Message& m = info.message.emplace();
            if (i % 4 == 0) {
                auto& text = m.extended_text_message.emplace();
                text.text = "see https://example.org/news/" + std::to_string(i) +
                            " about the meeting on Saturday";
                text.matched_text = "https://example.org/news/" + std::to_string(i);
                text.title = "Town news";
            } else {
                m.conversation = "message " + std::to_string(i) +
                                 " of the chat, long enough to look like a real line of text";
            }
            info.message_timestamp = 1700000000 + chat * 1000 + i * 7;
            info.status = MessageStatus::MESSAGE_STATUS_READ;
            c.messages.push_back(HistoryItem{.message = std::move(info)});
        }
    }
    for (int i = 0; i < 100; ++i)
        payload.push_names.push_back(PushNameEntry{
            .id = "1555000" + std::to_string(1000 + i) + "@pn.ruvevidu.net",
            .push_name = "Member " + std::to_string(i)});
    return payload;
}

const std::vector<std::uint8_t>& history_sync_bytes() {
    static const std::vector<std::uint8_t> bytes =
        corvana_proto::HistorySync::encode_to_vec(history_sync()).value();
    return bytes;
}

void BM_DecodeHistorySync(benchmark::State& state) {
    const auto& bytes = history_sync_bytes();
    for (auto _ : state) {
        auto payload = corvana_proto::HistorySync::decode(bytes);
        benchmark::DoNotOptimize(payload);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_DecodeHistorySync);

void BM_StockDecodeHistorySync(benchmark::State& state) {
    const auto& bytes = history_sync_bytes();
    for (auto _ : state) {
        stock::HistorySync payload;
        const bool parsed = payload.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
        benchmark::DoNotOptimize(parsed);
        benchmark::DoNotOptimize(payload);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_StockDecodeHistorySync);

}  // namespace
