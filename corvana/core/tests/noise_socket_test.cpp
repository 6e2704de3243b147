#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvana_core/socket/noise_socket.hpp"
#include "corvana_noise/frame_decoder.hpp"
#include "corvana_runtime/notify.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "corvana_signal/crypto/provider.hpp"

namespace corvana_core {
namespace {

using corvana_runtime::Task;
using corvana_runtime::TestRuntime;
using corvana_transport::Error;
using Bytes = std::vector<std::uint8_t>;

constexpr std::array<std::uint8_t, 32> key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                              17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

std::unique_ptr<Aes256GcmCipher> cipher() {
    return corvana_signal::crypto::active_provider().new_aes_256_gcm(key).value();
}

// The far end of the connection: records every message, can hold writes back or fail them.
class FakeTransport final : public corvana_transport::Transport {
public:
    Task<SendResult> send(SharedBytes data) override {
        ++sends;
        if (hold) co_await gate.notified();
        if (fail) co_return std::unexpected(Error{"broken pipe", {}});
        messages.emplace_back(data.span().begin(), data.span().end());
        co_return SendResult{};
    }
    Task<void> disconnect() override {
        ++disconnects;
        co_return;
    }
    corvana_transport::SizeRecord size_record() const override { return {}; }

    int sends = 0;
    int disconnects = 0;
    bool hold = false;
    bool fail = false;
    corvana_runtime::Notify gate;
    std::vector<Bytes> messages;
};

// Opens the frames of one transport message in order, with its own counter.
struct Peer {
    std::unique_ptr<Aes256GcmCipher> cipher = corvana_core::cipher();
    std::uint32_t counter = 0;

    std::vector<Bytes> open(const Bytes& message) {
        corvana_noise::framing::FrameDecoder decoder;
        decoder.push_bytes(message);
        std::vector<Bytes> frames;
        while (auto frame = decoder.next_frame()) {
            Bytes plain(frame->begin(), frame->end());
            EXPECT_TRUE(cipher->decrypt_in_place(noise::frame_nonce(counter++), {}, plain))
                << "frame " << counter - 1;
            frames.push_back(std::move(plain));
        }
        return frames;
    }
};

Bytes filled(std::size_t size, std::uint8_t value) { return Bytes(size, value); }

struct Fixture {
    TestRuntime runtime;
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::unique_ptr<NoiseSocket> socket;
    std::vector<std::optional<SendResult>> results;

    explicit Fixture(std::shared_ptr<SentFrameObserver> observer = {},
                     std::shared_ptr<ConnectionActivity> activity = {}) {
        socket = std::make_unique<NoiseSocket>(runtime, transport, cipher(), cipher(),
                                               std::move(observer), std::move(activity));
    }

    // Starts a send; its outcome lands in results[index].
    std::size_t send(Bytes plaintext) {
        const std::size_t index = results.size();
        results.emplace_back();
        auto run = [](NoiseSocket& socket, SharedBytes bytes,
                      std::optional<SendResult>& out) -> Task<void> {
            out = co_await socket.send_frame(std::move(bytes));
        };
        runtime.spawn_detached(run(*socket, SharedBytes(std::move(plaintext)), results[index]));
        return index;
    }
};

TEST(NoiseSocket, FramesQueuedWhileBusyShareOneMessageWithConsecutiveNonces) {
    Fixture f;
    f.results.reserve(8);
    f.transport->hold = true;
    f.send(filled(10, 'a'));
    f.runtime.run_until_idle();  // the first frame is being written
    for (char c : {'b', 'c', 'd'}) f.send(filled(10, static_cast<std::uint8_t>(c)));
    f.runtime.run_until_idle();
    f.transport->hold = false;
    f.transport->gate.notify_one();
    f.runtime.run_until_idle();

    ASSERT_EQ(f.transport->messages.size(), 2u);
    Peer peer;
    EXPECT_EQ(peer.open(f.transport->messages[0]), std::vector<Bytes>{filled(10, 'a')});
    EXPECT_EQ(peer.open(f.transport->messages[1]),
              (std::vector<Bytes>{filled(10, 'b'), filled(10, 'c'), filled(10, 'd')}));
    for (const auto& r : f.results) {
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(r->has_value());
    }
}

TEST(NoiseSocket, BatchesHoldAtMostSixteenFramesAndSixtyFourKibibytes) {
    Fixture f;
    f.results.reserve(32);
    f.transport->hold = true;
    f.send(filled(1, 0));
    f.runtime.run_until_idle();
    for (int i = 0; i < 17; ++i) f.send(filled(1, static_cast<std::uint8_t>(i)));
    f.send(filled(60000, 1));
    f.send(filled(6000, 2));  // does not fit after the 60,000-byte frame: opens the next message
    f.runtime.run_until_idle();
    f.transport->hold = false;
    f.transport->gate.notify_one();
    f.runtime.run_until_idle();

    Peer peer;
    std::vector<std::vector<Bytes>> messages;
    std::size_t frames = 0;
    for (const auto& m : f.transport->messages) {
        messages.push_back(peer.open(m));
        EXPECT_LE(messages.back().size(), 16u);
        frames += messages.back().size();
    }
    EXPECT_EQ(frames, 20u);
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.back(), std::vector<Bytes>{filled(6000, 2)});
    EXPECT_EQ(messages[messages.size() - 2].back(), filled(60000, 1));
}

TEST(NoiseSocket, LargeFramesAreSealedOffTheTaskInOrder) {
    Fixture f;
    f.results.reserve(4);
    f.send(filled(16384, 1));
    f.runtime.run_until_idle();
    f.send(filled(16385, 2));
    f.runtime.run_until_idle();
    f.send(filled(3, 3));
    f.runtime.run_until_idle();

    ASSERT_EQ(f.transport->messages.size(), 3u);
    Peer peer;
    EXPECT_EQ(peer.open(f.transport->messages[0]), std::vector<Bytes>{filled(16384, 1)});
    EXPECT_EQ(peer.open(f.transport->messages[1]), std::vector<Bytes>{filled(16385, 2)});
    EXPECT_EQ(peer.open(f.transport->messages[2]), std::vector<Bytes>{filled(3, 3)});
}

TEST(NoiseSocket, WriteFailureDisablesTheSender) {
    Fixture f;
    f.results.reserve(4);
    f.transport->fail = true;
    f.send(filled(5, 1));
    f.runtime.run_until_idle();
    ASSERT_TRUE(f.results[0].has_value());
    ASSERT_FALSE(f.results[0]->has_value());
    EXPECT_EQ(f.results[0]->error().to_string(), "broken pipe");
    EXPECT_EQ(f.transport->disconnects, 1);

    f.transport->fail = false;
    f.send(filled(5, 2));
    f.runtime.run_until_idle();
    ASSERT_FALSE(f.results[1]->has_value());
    EXPECT_EQ(f.results[1]->error().to_string(),
              "noise sender disabled after a transport failure; reconnect to rekey");
    EXPECT_EQ(f.transport->sends, 1);
}

TEST(NoiseSocket, DecryptionKeepsTheCounterOnFailure) {
    TestRuntime runtime;
    NoiseSocket socket(runtime, std::make_shared<FakeTransport>(), cipher(), cipher());
    auto sealed = [](std::uint32_t counter, Bytes plain) {
        auto c = cipher();
        return noise::aead_encrypt_counter(*c, counter, plain).value();
    };
    Bytes tampered = sealed(0, filled(8, 7));
    tampered[0] ^= 1;
    auto failed = socket.decrypt_frame(tampered);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().to_string(), "AES-GCM decryption failed");
    EXPECT_EQ(socket.decrypt_frame(sealed(0, filled(8, 7))), filled(8, 7));
    EXPECT_EQ(socket.decrypt_frame(sealed(1, filled(4, 9))), filled(4, 9));
    EXPECT_FALSE(socket.decrypt_frame(Bytes(15, 0)).has_value());
}

TEST(NoiseSocket, FrameNoncesCountBigEndianInTheLastFourBytes) {
    using Nonce = std::array<std::uint8_t, 12>;
    EXPECT_EQ(noise::frame_nonce(0), Nonce{});
    EXPECT_EQ(noise::frame_nonce(1), (Nonce{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(noise::frame_nonce(256), (Nonce{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(noise::frame_nonce(0x01020304), (Nonce{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}));

    // The 257th received frame opens under counter 256.
    TestRuntime runtime;
    NoiseSocket socket(runtime, std::make_shared<FakeTransport>(), cipher(), cipher());
    auto sender = cipher();
    for (std::uint32_t i = 0; i < 257; ++i) {
        Bytes plain = filled(3, static_cast<std::uint8_t>(i));
        ASSERT_EQ(socket.decrypt_frame(noise::aead_encrypt_counter(*sender, i, plain).value()), plain) << i;
    }
}

TEST(NoiseSocket, DroppedWithoutSendingLeavesTheTransportAlone) {
    TestRuntime runtime;
    auto transport = std::make_shared<FakeTransport>();
    {
        NoiseSocket socket(runtime, transport, cipher(), cipher());
        runtime.run_until_idle();
    }
    runtime.run_until_idle();
    EXPECT_EQ(transport->sends, 0);
    EXPECT_EQ(transport->disconnects, 0);
}

class RecordingObserver final : public SentFrameObserver {
public:
    bool is_active() const override { return true; }
    void frame_sent(SharedBytes plaintext) override {
        seen.emplace_back(plaintext.span().begin(), plaintext.span().end());
    }
    std::vector<Bytes> seen;
};

TEST(NoiseSocket, ReportsSentFramesAndCountsThem) {
    auto observer = std::make_shared<RecordingObserver>();
    auto activity = std::make_shared<ConnectionActivity>();
    Fixture f(observer, activity);
    f.results.reserve(4);
    f.send(filled(10, 1));
    f.send(filled(20, 2));
    f.runtime.run_until_idle();

    EXPECT_EQ(observer->seen, (std::vector<Bytes>{filled(10, 1), filled(20, 2)}));
    EXPECT_EQ(activity->frames_sent.load(), 2u);
    EXPECT_EQ(activity->bytes_sent.load(), (3u + 10 + 16) + (3u + 20 + 16));
    EXPECT_NE(activity->pending_send_mark.load(), 0u);
}

TEST(NoiseSocket, FramesQueuedTogetherLeaveInOneMessage) {
    Fixture f;
    std::vector<std::optional<SendResult>> outcomes(3);
    auto burst = [](NoiseSocket& socket, std::vector<std::optional<SendResult>>& out) -> Task<void> {
        std::vector<NoiseSocket::Reply> replies;
        for (std::uint8_t i = 0; i < 3; ++i) {
            auto queued = co_await socket.enqueue_frame(SharedBytes(filled(4, i)));
            if (!queued) co_return;
            replies.push_back(std::move(*queued));
        }
        for (std::size_t i = 0; i < replies.size(); ++i)
            out[i] = co_await NoiseSocket::await_frame_result(std::move(replies[i]));
    };
    f.runtime.spawn_detached(burst(*f.socket, outcomes));
    f.runtime.run_until_idle();
    ASSERT_EQ(f.transport->messages.size(), 1u);
    Peer peer;
    EXPECT_EQ(peer.open(f.transport->messages[0]).size(), 3u);
    for (const auto& outcome : outcomes) EXPECT_TRUE(outcome && *outcome);
}

TEST(NoiseSocket, AClosedQueueRefusesNewFrames) {
    Fixture f;
    f.socket->close();
    const std::size_t index = f.send(filled(4, 1));
    f.runtime.run_until_idle();
    ASSERT_TRUE(f.results[index]);
    ASSERT_FALSE(*f.results[index]);
    EXPECT_EQ(f.results[index]->error().to_string(), "sender task channel closed unexpectedly");
    EXPECT_TRUE(f.transport->messages.empty());
}

}  // namespace
}  // namespace corvana_core
