#pragma once

// A client with a live Noise socket over an in-memory transport, and the server's view of what
// it wrote: every transport message, opened frame by frame and decoded.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "client_fixture.hpp"
#include "corvana/client.hpp"
#include "corvana_binary/binary.hpp"
#include "corvana_core/socket/noise_socket.hpp"
#include "corvana_noise/frame_decoder.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "corvana_signal/crypto/provider.hpp"

namespace corvana {

// Sets the connection state a connect would set.
struct ClientTestAccess {
    static void install(Client& client, std::shared_ptr<corvana_core::NoiseSocket> socket) {
        {
            std::lock_guard lock(client.noise_socket_mutex_);
            client.noise_socket_ = std::move(socket);
        }
        client.connected_.store(client.noise_socket_ != nullptr);
    }
    static void set_connected(Client& client, bool on) { client.connected_.store(on); }
    static void set_running(Client& client, bool on) { client.running_.store(on); }
    static void set_paused(Client& client, bool on) { client.paused_.store(on); }
    static void set_expected_disconnect(Client& client, bool on) {
        client.expected_disconnect_.store(on);
    }
    static void advance_generation(Client& client) { client.connection_generation_->fetch_add(1); }
};

namespace testing {

// Handlers that take every stanza and leave its acknowledgement to the dispatch, so a test sees
// the dispatch's own work and nothing the session handlers would start.
class TakingRoutes final : public StanzaRoutes {
public:
    bool serves(std::string_view) const override { return true; }
    corvana_runtime::Task<std::optional<bool>> route(std::shared_ptr<Client>, SharedNode node,
                                                     AckFlag) const override {
        routed.push_back(node->tag.str());
        co_return true;
    }
    mutable std::vector<std::string> routed;
};

using Bytes = std::vector<std::uint8_t>;

inline std::unique_ptr<corvana_signal::crypto::Aes256GcmCipher> test_cipher() {
    static constexpr std::array<std::uint8_t, 32> key = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6,
                                                         7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2};
    return corvana_signal::crypto::active_provider().new_aes_256_gcm(key).value();
}

// The server's end of the transport: records every message; can fail every write.
class RecordingTransport final : public corvana_transport::Transport {
public:
    corvana_runtime::Task<std::expected<void, corvana_transport::Error>> send(
        corvana_binary::SharedBytes data) override {
        if (fail) co_return std::unexpected(corvana_transport::Error{"connection reset", {}});
        messages.emplace_back(data.span().begin(), data.span().end());
        co_return std::expected<void, corvana_transport::Error>{};
    }
    corvana_runtime::Task<void> disconnect() override { co_return; }
    corvana_transport::SizeRecord size_record() const override { return {}; }

    bool fail = false;
    std::vector<Bytes> messages;
};

// The server's ciphers: opens what the client sent, seals what the client is to receive.
struct ServerPeer {
    std::unique_ptr<corvana_signal::crypto::Aes256GcmCipher> opener = test_cipher();
    std::unique_ptr<corvana_signal::crypto::Aes256GcmCipher> sealer = test_cipher();
    std::uint32_t read_counter = 0;
    std::uint32_t write_counter = 0;

    std::vector<Bytes> open(const Bytes& message) {
        corvana_noise::framing::FrameDecoder decoder;
        decoder.push_bytes(message);
        std::vector<Bytes> frames;
        while (auto frame = decoder.next_frame()) {
            Bytes plain(frame->begin(), frame->end());
            EXPECT_TRUE(opener->decrypt_in_place(corvana_core::noise::frame_nonce(read_counter++), {}, plain));
            frames.push_back(std::move(plain));
        }
        return frames;
    }
    // A frame for the client: flag byte and encoded node, sealed.
    Bytes seal(const Bytes& payload) {
        return corvana_core::noise::aead_encrypt_counter(*sealer, write_counter++, payload).value();
    }
    Bytes seal(const corvana_binary::Node& node) {
        return seal(corvana_binary::binary::marshal(node).value());
    }
};

inline corvana_binary::Node decode_frame(const Bytes& frame) {
    auto body = corvana_binary::binary::decompress_payload(corvana_binary::SharedBytes(frame)).value();
    auto decoded = corvana_binary::binary::unmarshal(std::move(body)).value();
    return decoded.root().to_owned();
}

// A client whose connection is up: sends reach `transport`, `server` reads them.
struct WireFixture : ::testing::Test {
    corvana_runtime::TestRuntime runtime;
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    ServerPeer server;
    TestClient made = make_test_client(runtime);
    std::shared_ptr<Client>& client = made.client;
    std::shared_ptr<corvana_core::NoiseSocket> socket;

    void connect() {
        socket = std::make_shared<corvana_core::NoiseSocket>(runtime, transport, test_cipher(), test_cipher());
        ClientTestAccess::install(*client, socket);
        ClientTestAccess::set_running(*client, true);
    }
    void disconnect() { ClientTestAccess::install(*client, nullptr); }
    // Acknowledgements of messages and statuses name the own address.
    void give_own_pn() {
        made.persistence->apply(corvana_core::DeviceChange{corvana_core::DeviceChange::SetPn{
            corvana_binary::Jid("15550001", corvana_binary::JidServer::Pn)}});
    }

    // Every frame written so far, decoded, in order; each message's frame count in `bursts`.
    std::vector<corvana_binary::Node> written(std::vector<std::size_t>* bursts = nullptr) {
        std::vector<corvana_binary::Node> nodes;
        for (const auto& message : transport->messages) {
            auto frames = server.open(message);
            if (bursts) bursts->push_back(frames.size());
            for (const auto& frame : frames) nodes.push_back(decode_frame(frame));
        }
        transport->messages.clear();
        return nodes;
    }

    void dispatch(corvana_binary::Node node) {
        runtime.spawn_detached(Client::dispatch_top_level_node(client, std::move(node)));
        runtime.run_until_idle();
    }
};

}  // namespace testing
}  // namespace corvana
