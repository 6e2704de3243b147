#include "corvana_noise/handshake_state.hpp"

#include <functional>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "corvana_noise/framing.hpp"
#include "mivo_test_service/noise_responder.hpp"
#include "mivo_test_service/test_cert_authority.hpp"
#include "test_support.hpp"

namespace corvana_noise::handshake {
namespace {

using corvana_signal::KeyPair;
using corvana_signal::crypto::Aes256GcmCipher;
using mivo_test_service::IkPolicy;
using mivo_test_service::NoisePattern;
using mivo_test_service::NoiseResponder;
using mivo_test_service::ResponderCiphers;
using mivo_test_service::ResponderConfig;
using mivo_test_service::TestCertAuthority;
using test::concat;
using test::hex;
using test::text_bytes;

const std::span<const std::uint8_t> prologue = framing::connection_intro;

std::array<std::uint8_t, 32> sha256(const Bytes& data) {
    std::array<std::uint8_t, 32> out{};
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr);
    return out;
}

Bytes key_bytes(const corvana_signal::PublicKey& key) {
    return Bytes(key.bytes().begin(), key.bytes().end());
}

// A sealed frame goes through in each direction, with the socket's nonce form.
void expect_interoperate(Aes256GcmCipher& client_send, Aes256GcmCipher& client_receive,
                         ResponderCiphers& server) {
    for (std::uint8_t counter = 0; counter < 2; ++counter) {
        const std::array<std::uint8_t, 12> nonce{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, counter};
        Bytes up = text_bytes("client to server");
        ASSERT_TRUE(client_send.encrypt_in_place(nonce, {}, up));
        ASSERT_TRUE(server.receive->decrypt_in_place(nonce, {}, up));
        EXPECT_EQ(up, text_bytes("client to server"));

        Bytes down = text_bytes("server to client");
        ASSERT_TRUE(server.send->encrypt_in_place(nonce, {}, down));
        Bytes tampered = down;
        tampered[3] ^= 0x01;
        EXPECT_FALSE(client_receive.decrypt_in_place(nonce, {}, tampered));
        ASSERT_TRUE(client_receive.decrypt_in_place(nonce, {}, down));
        EXPECT_EQ(down, text_bytes("server to client"));
    }
}

class Handshake : public ::testing::Test {
  protected:
    ResponderConfig config(IkPolicy policy = IkPolicy::Accept) const {
        ResponderConfig c;
        c.static_keys = server_static;
        c.cert_chain = ca.issue_for(server_static.public_key);
        c.ik_policy = policy;
        c.ik_payload = text_bytes("welcome back");
        return c;
    }

    HandshakeState xx() const {
        return HandshakeState::new_xx(client_static, login, prologue, ca.root_key());
    }

    // Runs XX up to the client finish; returns the client's error for the server hello, if any.
    std::expected<Bytes, HandshakeError> xx_until_finish(HandshakeState& client,
                                                         NoiseResponder& server) {
        auto hello = server.receive(client.write_client_hello());
        EXPECT_TRUE(hello && *hello);
        return client.read_server_hello(**hello);
    }

    TestCertAuthority ca;
    KeyPair server_static = KeyPair::generate();
    KeyPair client_static = KeyPair::generate();
    Bytes login = text_bytes("login payload");
};

TEST_F(Handshake, ClientHelloOfXxMixesOnlyTheEphemeralKey) {
    HandshakeState state = xx();
    const Bytes hello = state.write_client_hello();
    ASSERT_EQ(hello.size(), 36u);
    EXPECT_EQ(Bytes(hello.begin(), hello.begin() + 4), hex("12 22 0A 20"));
    const Bytes ephemeral(hello.begin() + 4, hello.end());

    const Bytes padded = concat({text_bytes("Noise_XX_25519_AESGCM_SHA256"), Bytes(4, 0)});
    const auto h0 = sha256(concat({padded, hex("52560603")}));
    EXPECT_EQ(state.handshake_hash(), sha256(concat({h0, ephemeral})));
}

TEST_F(Handshake, IkStartsWithThePaddedNameAndThePrologueOnly) {
    const HandshakeState state =
        HandshakeState::new_ik(client_static, server_static.public_key, login, prologue);
    const Bytes padded = concat({text_bytes("Noise_IK_25519_AESGCM_SHA256"), Bytes(4, 0)});
    EXPECT_EQ(state.handshake_hash(), sha256(concat({padded, hex("52560603")})));
}

TEST_F(Handshake, XxFallbackHashesItsLongNameAndReusesTheIkEphemeral) {
    FallbackRecord record;
    record.ephemeral = KeyPair::generate();
    record.static_keys = client_static;
    record.payload = login;
    const Bytes ephemeral = key_bytes(record.ephemeral.public_key);
    const HandshakeState state =
        HandshakeState::new_xx_fallback(std::move(record), prologue, ca.root_key());
    const auto name_hash = sha256(text_bytes("Noise_XXfallback_25519_AESGCM_SHA256"));
    const auto h0 = sha256(concat({name_hash, hex("52560603")}));
    EXPECT_EQ(state.handshake_hash(), sha256(concat({h0, ephemeral})));
}

TEST_F(Handshake, XxEndsWithCiphersBothSidesShare) {
    NoiseResponder server(config());
    HandshakeState client = xx();
    auto finish = xx_until_finish(client, server);
    ASSERT_TRUE(finish) << finish.error().to_string();

    auto decoded = HandshakeMessage::decode(*finish);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->client_hello);
    ASSERT_TRUE(decoded->client_finish);
    EXPECT_EQ(decoded->client_finish->static_->size(), 32u + 16u);
    EXPECT_EQ(decoded->client_finish->payload->size(), login.size() + 16u);
    EXPECT_FALSE(decoded->client_finish->aux_flag_a);

    auto reply = server.receive(*finish);
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_FALSE(*reply);
    EXPECT_EQ(server.stage(), NoiseResponder::Stage::Done);
    EXPECT_EQ(server.pattern(), NoisePattern::Xx);
    EXPECT_EQ(server.client_static(), client_static.public_key);
    EXPECT_EQ(server.client_payload(), login);

    auto split = std::move(client).split_xx();
    ASSERT_TRUE(split) << split.error().to_string();
    EXPECT_EQ(split->cert_info.leaf_key, server_static.public_key);
    EXPECT_EQ(split->cert_info.intermediate_key, ca.intermediate_keys().public_key);
    auto server_ciphers = server.take_ciphers();
    ASSERT_TRUE(server_ciphers);
    expect_interoperate(*split->send, *split->receive, *server_ciphers);
}

TEST_F(Handshake, IkWithTheRightServerKeyCompletesInOneRoundTrip) {
    NoiseResponder server(config());
    HandshakeState client =
        HandshakeState::new_ik(client_static, server_static.public_key, login, prologue);
    auto hello = client.write_client_hello_ik();
    ASSERT_TRUE(hello) << hello.error().to_string();
    auto decoded_hello = HandshakeMessage::decode(*hello);
    ASSERT_TRUE(decoded_hello && decoded_hello->client_hello);
    EXPECT_EQ(decoded_hello->client_hello->ephemeral->size(), 32u);
    EXPECT_EQ(decoded_hello->client_hello->static_->size(), 48u);
    EXPECT_EQ(decoded_hello->client_hello->payload->size(), login.size() + 16u);

    auto reply = server.receive(*hello);
    ASSERT_TRUE(reply && *reply);
    EXPECT_EQ(server.pattern(), NoisePattern::Ik);
    EXPECT_EQ(server.client_payload(), login);

    auto outcome = std::move(client).read_server_hello_ik(**reply);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    auto* completed = std::get_if<IkOutcome::Completed>(&outcome->kind);
    ASSERT_NE(completed, nullptr);
    auto server_ciphers = server.take_ciphers();
    ASSERT_TRUE(server_ciphers);
    expect_interoperate(*completed->send, *completed->receive, *server_ciphers);
}

TEST_F(Handshake, RefusedIkContinuesAsXxFallbackOnTheSameReply) {
    struct Case {
        std::string name;
        IkPolicy policy;
        bool stale_key;  // the client's cached server key is not the server's
    };
    const Case cases[] = {
        {"server refuses", IkPolicy::Refuse, false},
        {"cached key is stale", IkPolicy::Accept, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoiseResponder server(config(c.policy));
        const auto cached = c.stale_key ? KeyPair::generate().public_key : server_static.public_key;
        HandshakeState ik = HandshakeState::new_ik(client_static, cached, login, prologue);
        auto hello = ik.write_client_hello_ik();
        ASSERT_TRUE(hello);
        auto reply = server.receive(*hello);
        ASSERT_TRUE(reply && *reply);
        EXPECT_EQ(server.pattern(), NoisePattern::XxFallback);

        auto outcome = std::move(ik).read_server_hello_ik(**reply);
        ASSERT_TRUE(outcome) << outcome.error().to_string();
        auto* fallback = std::get_if<IkOutcome::Fallback>(&outcome->kind);
        ASSERT_NE(fallback, nullptr);
        EXPECT_EQ(fallback->record.server_hello, **reply);
        EXPECT_EQ(fallback->record.payload, login);
        EXPECT_EQ(fallback->record.static_keys.public_key, client_static.public_key);
        const auto ik_ephemeral = HandshakeMessage::decode(*hello)->client_hello->ephemeral;
        EXPECT_EQ(key_bytes(fallback->record.ephemeral.public_key), ik_ephemeral);

        HandshakeState client =
            HandshakeState::new_xx_fallback(std::move(fallback->record), prologue, ca.root_key());
        auto finish = client.read_server_hello_fallback();
        ASSERT_TRUE(finish) << finish.error().to_string();
        auto done = server.receive(*finish);
        ASSERT_TRUE(done) << done.error().text;
        EXPECT_EQ(server.client_payload(), login);

        auto split = std::move(client).split_fallback();
        ASSERT_TRUE(split) << split.error().to_string();
        EXPECT_EQ(split->cert_info.leaf_key, server_static.public_key);
        auto server_ciphers = server.take_ciphers();
        ASSERT_TRUE(server_ciphers);
        expect_interoperate(*split->send, *split->receive, *server_ciphers);
    }
}

TEST_F(Handshake, SplitBeforeTheServerHelloIsIncomplete) {
    HandshakeState client = xx();
    (void)client.write_client_hello();
    auto split = std::move(client).split_xx();
    ASSERT_FALSE(split);
    EXPECT_EQ(split.error().to_string(), "Handshake response is missing required parts");
}

// Server hellos that break the parsing rules, read by the XX and the IK reader.
TEST_F(Handshake, MalformedServerHellosFailWithTheirTexts) {
    const Bytes key32(32, 0x09);
    const auto server_hello = [](std::optional<Bytes> e, std::optional<Bytes> s,
                                 std::optional<Bytes> p) {
        HandshakeMessage m;
        m.server_hello = ServerHello{
            .ephemeral = std::move(e), .static_ = std::move(s), .payload = std::move(p)};
        return encode(m);
    };
    struct Case {
        std::string name;
        Bytes reply;
        std::string xx_text;
        std::string ik_text;
    };
    const std::string parsing =
        "Server certificate verification failed: Error parsing server hello: ";
    const Case cases[] = {
        {"undecodable", hex("1A 05 0A"),
         parsing + "Protobuf decoding error: unexpected end of buffer",
         "Protobuf decoding error: unexpected end of buffer"},
        {"no server hello", hex("12 00"), parsing + "Handshake response is missing required parts",
         "Handshake response is missing required parts"},
        {"31-byte ephemeral", server_hello(Bytes(31, 1), std::nullopt, Bytes(16, 0)),
         parsing + "Unexpected data length: expected 32, got 31 for server ephemeral key",
         "Unexpected data length: expected 32, got 31 for server ephemeral key"},
        {"no ephemeral", server_hello(std::nullopt, std::nullopt, Bytes(16, 0)),
         parsing + "Handshake response is missing required parts",
         "Handshake response is missing required parts"},
        {"no payload", server_hello(key32, std::nullopt, std::nullopt),
         parsing + "Handshake response is missing required parts",
         "Handshake response is missing required parts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandshakeState client = xx();
        (void)client.write_client_hello();
        auto finish = client.read_server_hello(c.reply);
        ASSERT_FALSE(finish);
        EXPECT_EQ(finish.error().to_string(), c.xx_text);

        HandshakeState ik =
            HandshakeState::new_ik(client_static, server_static.public_key, login, prologue);
        ASSERT_TRUE(ik.write_client_hello_ik());
        auto outcome = std::move(ik).read_server_hello_ik(c.reply);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().to_string(), c.ik_text);
    }
}

TEST_F(Handshake, TamperedOrWrongServerHelloFails) {
    struct Case {
        std::string name;
        std::function<void(ResponderConfig&)> configure;
        std::function<void(ServerHello&)> tamper;
        std::string text;
    };
    const auto no_change = [](ResponderConfig&) {};
    const auto untouched = [](ServerHello&) {};
    const std::string verifying =
        "Server certificate verification failed: Error verifying server cert: "
        "Server certificate verification failed: ";
    const Case cases[] = {
        {"one bit of the payload flipped", no_change,
         [](ServerHello& h) { (*h.payload)[7] ^= 0x04; },
         "Noise protocol error: AES-GCM decryption failed"},
        {"one bit of the static key flipped", no_change,
         [](ServerHello& h) { (*h.static_)[0] ^= 0x80; },
         "Noise protocol error: AES-GCM decryption failed"},
        {"another ephemeral key", no_change,
         [](ServerHello& h) {
             h.ephemeral = [] {
                 auto k = KeyPair::generate().public_key;
                 return key_bytes(k);
             }();
         },
         "Noise protocol error: AES-GCM decryption failed"},
        {"static key of 33 bytes", [](ResponderConfig& c) { c.sent_static = Bytes(33, 7); },
         untouched, "Invalid key length"},
        {"chain without leaf",
         [this](ResponderConfig& c) {
             auto spec = ca.valid_chain(server_static.public_key);
             spec.leaf.present = false;
             c.cert_chain = ca.issue(spec);
         },
         untouched, verifying + "Missing leaf cert"},
        {"chain for another server key",
         [this](ResponderConfig& c) {
             c.cert_chain = ca.issue_for(KeyPair::generate().public_key);
         },
         untouched, verifying + "Cert key does not match decrypted static key"},
        {"chain from another root",
         [](ResponderConfig& c) {
             c.cert_chain = TestCertAuthority().issue_for(c.static_keys.public_key);
         },
         untouched, verifying + "intermediate signature failed XEdDSA verify"},
        {"payload that is no chain", [](ResponderConfig& c) { c.cert_chain = hex("0A"); },
         untouched,
         "Server certificate verification failed: Error verifying server cert: "
         "Protobuf decoding error: unexpected end of buffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResponderConfig cfg = config();
        c.configure(cfg);
        NoiseResponder server(cfg);
        HandshakeState client = xx();
        auto reply = server.receive(client.write_client_hello());
        ASSERT_TRUE(reply && *reply);
        auto message = HandshakeMessage::decode(**reply);
        ASSERT_TRUE(message);
        c.tamper(*message->server_hello);
        auto finish = client.read_server_hello(encode(*message));
        ASSERT_FALSE(finish);
        EXPECT_EQ(finish.error().to_string(), c.text);
        EXPECT_FALSE(std::move(client).split_xx());
    }
}

TEST_F(Handshake, IkReplyWithATamperedPayloadFails) {
    NoiseResponder server(config());
    HandshakeState client =
        HandshakeState::new_ik(client_static, server_static.public_key, login, prologue);
    auto reply = server.receive(*client.write_client_hello_ik());
    ASSERT_TRUE(reply && *reply);
    auto message = HandshakeMessage::decode(**reply);
    (*message->server_hello->payload)[0] ^= 0x01;
    auto outcome = std::move(client).read_server_hello_ik(encode(*message));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(), "Noise protocol error: AES-GCM decryption failed");
}

// A low-order point as the server's ephemeral key would key the session with the all-zero
// secret; the first agreement with it is refused before anything is decrypted.
TEST_F(Handshake, LowOrderServerEphemeralKeysAreRefused) {
    const std::string refused =
        "Crypto operation failed: the active crypto provider failed the key agreement";
    Bytes one(32, 0);
    one[0] = 1;
    for (const Bytes& point : {Bytes(32, 0), one}) {
        SCOPED_TRACE(static_cast<int>(point[0]));
        HandshakeMessage reply;
        reply.server_hello =
            ServerHello{.ephemeral = point, .static_ = Bytes(48, 0), .payload = Bytes(16, 0)};
        const Bytes encoded = encode(reply);

        HandshakeState client = xx();
        (void)client.write_client_hello();
        auto finish = client.read_server_hello(encoded);
        ASSERT_FALSE(finish);
        EXPECT_EQ(finish.error().to_string(), refused);
        EXPECT_TRUE(std::holds_alternative<HandshakeError::Crypto>(finish.error().kind));

        reply.server_hello->static_.reset();
        HandshakeState ik =
            HandshakeState::new_ik(client_static, server_static.public_key, login, prologue);
        ASSERT_TRUE(ik.write_client_hello_ik());
        auto outcome = std::move(ik).read_server_hello_ik(encode(reply));
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().to_string(), refused);
    }
}

TEST_F(Handshake, IkToALowOrderServerKeyIsRefusedBeforeSending) {
    const corvana_signal::PublicKey low_order{};
    HandshakeState ik = HandshakeState::new_ik(client_static, low_order, login, prologue);
    auto hello = ik.write_client_hello_ik();
    ASSERT_FALSE(hello);
    EXPECT_EQ(hello.error().to_string(),
              "Crypto operation failed: the active crypto provider failed the key agreement");
}

TEST(HandshakeError, DisplayTexts) {
    struct Case {
        HandshakeError error;
        std::string text;
    };
    const Case cases[] = {
        {{HandshakeError::ProtobufDecode{DecodeError{DecodeError::InvalidFieldNumber{}}}},
         "Protobuf decoding error: invalid field number"},
        {{HandshakeError::IncompleteResponse{}}, "Handshake response is missing required parts"},
        {{HandshakeError::Crypto{"bad key length <31> for key with type <Djb>"}},
         "Crypto operation failed: bad key length <31> for key with type <Djb>"},
        {{HandshakeError::CertVerification{"Missing leaf cert"}},
         "Server certificate verification failed: Missing leaf cert"},
        {{HandshakeError::UnexpectedLength{32, 31, "server ephemeral key"}},
         "Unexpected data length: expected 32, got 31 for server ephemeral key"},
        {{HandshakeError::InvalidKeyLength{}}, "Invalid key length"},
        {{HandshakeError::Noise{CryptoError{CryptoError::CounterExhausted{}}}},
         "Noise protocol error: counter exhausted: nonce would be reused after 2^32 messages"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
    }
}

}  // namespace
}  // namespace corvana_noise::handshake
