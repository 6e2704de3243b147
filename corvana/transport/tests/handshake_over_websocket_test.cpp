// The three Noise handshakes end to end: the client's handshake state over a real websocket
// transport, and the test service's responder behind the loopback server.

#include <array>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "corvana_noise/frame_decoder.hpp"
#include "corvana_noise/framing.hpp"
#include "corvana_noise/handshake_state.hpp"
#include "loopback.hpp"
#include "mivo_test_service/frame_link.hpp"
#include "mivo_test_service/noise_responder.hpp"
#include "mivo_test_service/test_cert_authority.hpp"

namespace corvana_transport::test {
namespace {

namespace framing = corvana_noise::framing;
namespace handshake = corvana_noise::handshake;
using corvana_signal::KeyPair;
using corvana_signal::crypto::Aes256GcmCipher;
using mivo_test_service::IkPolicy;
using mivo_test_service::NoisePattern;
using mivo_test_service::NoiseResponder;

const std::span<const std::uint8_t> prologue = framing::connection_intro;

// The client's frames over a transport: the first carries the connection intro, and received
// binary messages are reassembled into frames.
class ClientFrames {
  public:
    explicit ClientFrames(TransportConnection& connection) : connection_(connection) {}

    Task<bool> send(const Bytes& payload) {
        std::optional<std::span<const std::uint8_t>> intro;
        if (first_) intro = prologue;
        first_ = false;
        auto message = framing::first_frame_with_intro(payload, intro);
        if (!message) co_return false;
        const SharedBytes shared(std::move(*message));
        auto sent = co_await connection_.transport->send(shared);
        co_return sent.has_value();
    }

    Task<std::optional<Bytes>> receive() {
        for (;;) {
            if (auto frame = decoder_.next_frame()) co_return frame;
            auto event = co_await connection_.events.receive();
            if (!event) co_return std::nullopt;
            if (std::holds_alternative<TransportEvent::Disconnected>(event->kind))
                co_return std::nullopt;
            if (const auto* data = std::get_if<TransportEvent::DataReceived>(&event->kind))
                decoder_.push_bytes(
                    Bytes(data->data.data(), data->data.data() + data->data.size()));
        }
    }

  private:
    TransportConnection& connection_;
    framing::FrameDecoder decoder_;
    bool first_ = true;
};

struct Ciphers {
    std::unique_ptr<Aes256GcmCipher> send;
    std::unique_ptr<Aes256GcmCipher> receive;
};

struct ClientSetup {
    KeyPair static_keys;
    corvana_signal::PublicKey root_key;
    std::optional<corvana_signal::PublicKey> known_server_key;  // IK when present, else XX
    Bytes login;
};

using ClientResult = std::expected<Ciphers, std::string>;

Task<ClientResult> client_xx(ClientFrames& frames, const ClientSetup& setup) {
    auto state =
        handshake::HandshakeState::new_xx(setup.static_keys, setup.login, prologue, setup.root_key);
    const bool hello_sent = co_await frames.send(state.write_client_hello());
    if (!hello_sent) co_return ClientResult(std::unexpect, "hello not sent");
    auto server_hello = co_await frames.receive();
    if (!server_hello) co_return ClientResult(std::unexpect, "no server hello");
    auto finish = state.read_server_hello(*server_hello);
    if (!finish) co_return ClientResult(std::unexpect, finish.error().to_string());
    const bool finish_sent = co_await frames.send(*finish);
    if (!finish_sent) co_return ClientResult(std::unexpect, "finish not sent");
    auto split = std::move(state).split_xx();
    if (!split) co_return ClientResult(std::unexpect, split.error().to_string());
    co_return Ciphers{std::move(split->send), std::move(split->receive)};
}

// IK; a refused attempt goes on as XXfallback.
Task<ClientResult> client_ik(ClientFrames& frames, const ClientSetup& setup) {
    auto state = handshake::HandshakeState::new_ik(setup.static_keys, *setup.known_server_key,
                                                   setup.login, prologue);
    auto hello = state.write_client_hello_ik();
    if (!hello) co_return ClientResult(std::unexpect, hello.error().to_string());
    const bool hello_sent = co_await frames.send(*hello);
    if (!hello_sent) co_return ClientResult(std::unexpect, "hello not sent");
    auto reply = co_await frames.receive();
    if (!reply) co_return ClientResult(std::unexpect, "no server hello");
    auto outcome = std::move(state).read_server_hello_ik(*reply);
    if (!outcome) co_return ClientResult(std::unexpect, outcome.error().to_string());
    if (auto* completed = std::get_if<handshake::IkOutcome::Completed>(&outcome->kind))
        co_return Ciphers{std::move(completed->send), std::move(completed->receive)};

    auto& refused = std::get<handshake::IkOutcome::Fallback>(outcome->kind);
    auto fallback = handshake::HandshakeState::new_xx_fallback(std::move(refused.record), prologue,
                                                               setup.root_key);
    auto finish = fallback.read_server_hello_fallback();
    if (!finish) co_return ClientResult(std::unexpect, finish.error().to_string());
    const bool finish_sent = co_await frames.send(*finish);
    if (!finish_sent) co_return ClientResult(std::unexpect, "finish not sent");
    auto split = std::move(fallback).split_fallback();
    if (!split) co_return ClientResult(std::unexpect, split.error().to_string());
    co_return Ciphers{std::move(split->send), std::move(split->receive)};
}

// Eight zero bytes, then the counter big-endian: the nonce of the first sealed frame.
constexpr std::array<std::uint8_t, 12> first_nonce{};

TEST(HandshakeOverWebSocket, EachPatternEndsWithCiphersThatCarryFramesBothWays) {
    struct Case {
        std::string name;
        bool ik;
        IkPolicy policy;
        NoisePattern pattern;
    };
    const Case cases[] = {
        {"XX", false, IkPolicy::Accept, NoisePattern::Xx},
        {"IK accepted", true, IkPolicy::Accept, NoisePattern::Ik},
        {"IK refused, XXfallback", true, IkPolicy::Refuse, NoisePattern::XxFallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loopback loopback(Security::Tls);
        mivo_test_service::TestCertAuthority authority;
        const KeyPair server_static = KeyPair::generate();
        mivo_test_service::ResponderConfig config;
        config.static_keys = server_static;
        config.cert_chain = authority.issue_for(server_static.public_key);
        config.ik_policy = c.policy;
        config.ik_payload = Bytes{'w', 'e', 'l', 'c', 'o', 'm', 'e'};
        NoiseResponder responder(std::move(config));

        ClientSetup setup{KeyPair::generate(), authority.root_key(), std::nullopt,
                          Bytes{'l', 'o', 'g', 'i', 'n'}};
        if (c.ik) setup.known_server_key = server_static.public_key;

        auto connection = loopback.connect(loopback.options());
        ASSERT_TRUE(connection) << connection.error().to_string();
        auto server = loopback.server().accept();
        ASSERT_TRUE(server);
        mivo_test_service::ServerFrameLink link(server);
        ClientFrames frames(*connection);

        auto client = std::async(std::launch::async, [&] {
            return loopback.block_on(c.ik ? client_ik(frames, setup) : client_xx(frames, setup));
        });
        auto served = mivo_test_service::serve_handshake(link, responder);
        auto ciphers = client.get();
        ASSERT_TRUE(served) << served.error().text;
        ASSERT_TRUE(ciphers) << ciphers.error();
        EXPECT_EQ(responder.pattern(), c.pattern);
        EXPECT_EQ(responder.client_static(), setup.static_keys.public_key);
        EXPECT_EQ(responder.client_payload(), setup.login);
        auto server_ciphers = responder.take_ciphers();
        ASSERT_TRUE(server_ciphers);

        // Client to server.
        Bytes up{'p', 'i', 'n', 'g'};
        ASSERT_TRUE(ciphers->send->encrypt_in_place(first_nonce, {}, up));
        ASSERT_TRUE(loopback.block_on(frames.send(up)));
        auto sealed_up = link.receive_frame();
        ASSERT_TRUE(sealed_up);
        ASSERT_TRUE(server_ciphers->receive->decrypt_in_place(first_nonce, {}, *sealed_up));
        EXPECT_EQ(*sealed_up, (Bytes{'p', 'i', 'n', 'g'}));

        // Server to client.
        Bytes down{'p', 'o', 'n', 'g'};
        ASSERT_TRUE(server_ciphers->send->encrypt_in_place(first_nonce, {}, down));
        ASSERT_TRUE(link.send_frame(down));
        auto sealed_down = loopback.block_on(frames.receive());
        ASSERT_TRUE(sealed_down);
        ASSERT_TRUE(ciphers->receive->decrypt_in_place(first_nonce, {}, *sealed_down));
        EXPECT_EQ(*sealed_down, (Bytes{'p', 'o', 'n', 'g'}));

        loopback.block_on(connection->transport->disconnect());
    }
}

}  // namespace
}  // namespace corvana_transport::test
