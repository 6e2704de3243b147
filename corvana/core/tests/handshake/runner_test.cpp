// The handshake runner against the scripted service over the in-memory transport, in virtual time.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_binary/binary.hpp"
#include "corvana_core/handshake/cert_chain.hpp"
#include "corvana_core/handshake/runner.hpp"
#include "corvana_runtime/channel.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "mivo_test_service/fake_service.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace corvana_core::handshake {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::SharedBytes;
using corvana_runtime::Task;
using corvana_runtime::TestRuntime;
using corvana_runtime::log::Level;
using corvana_transport::TransportEvent;
using mivo_test_service::HandshakeAnswer;
using mivo_test_service::NoisePattern;
using Bytes = std::vector<std::uint8_t>;

const Jid account("15550001", JidServer::Pn, 0, 3);

std::array<std::uint8_t, 12> nonce(std::uint32_t counter) {
    std::array<std::uint8_t, 12> n{};
    n[11] = static_cast<std::uint8_t>(counter);
    return n;
}

// A client's view of handshakes: one device, its IK failure count and the changes it was told to
// make, against one service.
class Harness {
  public:
    explicit Harness(bool linked = true) {
        corvana_runtime::time::install(runtime.time_provider());
        device = Device::generate();
        if (linked) device.pn = account;
        mivo_test_service::ServiceOptions options;
        if (linked) options.account = account;
        options.client_static = device.noise_key.public_key;
        service = mivo_test_service::FakeService::create(runtime, options);
        factory = service->transport_factory();
    }
    ~Harness() { corvana_runtime::time::install(nullptr); }

    struct Run {
        std::expected<HandshakeOutcome, HandshakeRunError> result;
        corvana_transport::TransportConnection connection;
    };

    Run handshake(bool full = false) {
        auto connection = runtime.block_on(factory->connect());
        EXPECT_TRUE(connection);
        HandshakeContext context{runtime,      connection->events,
                                 ik_failures,  *clock,
                                 [this](DeviceChange change) { return apply(this, std::move(change)); },
                                 service->root_key(), full};
        auto result = runtime.block_on(run_handshake(context, device, connection->transport));
        runtime.run_until_idle();
        return Run{std::move(result), std::move(*connection)};
    }

    // The next stanza the service sent on `run`'s connection, opened with the client's keys.
    std::optional<corvana_binary::Node> next_stanza(Run& run) {
        auto event = run.connection.events.try_receive();
        if (!event) return std::nullopt;
        auto* data = std::get_if<TransportEvent::DataReceived>(&event->kind);
        if (!data || data->data.size() < 3) return std::nullopt;
        Bytes sealed(data->data.data() + 3, data->data.data() + data->data.size());
        if (!run.result->receive->decrypt_in_place(nonce(received_++), {}, sealed)) return std::nullopt;
        auto plain = corvana_binary::binary::decompress_payload(SharedBytes(std::move(sealed)));
        if (!plain) return std::nullopt;
        auto node = corvana_binary::binary::unmarshal(*plain);
        if (!node) return std::nullopt;
        return node->root().to_owned();
    }

    // Sends a stanza sealed with the client's keys.
    bool send_stanza(Run& run, const corvana_binary::Node& node) {
        auto bytes = corvana_binary::binary::marshal(node).value();
        if (!run.result->send->encrypt_in_place(nonce(sent_++), {}, bytes)) return false;
        auto frame = corvana_noise::framing::first_frame_with_intro(bytes, std::nullopt).value();
        auto sent = runtime.block_on(run.connection.transport->send(SharedBytes(std::move(frame))));
        runtime.run_until_idle();
        return sent.has_value();
    }

    static Task<void> apply(Harness* self, DeviceChange change) {
        DeviceChange::apply(self->device, change);
        self->changes.push_back(std::move(change));
        co_return;
    }

    std::optional<CachedCertChain> stored_chain() const {
        if (!device.server_cert_chain) return std::nullopt;
        return decode_cert_chain(*device.server_cert_chain);
    }

    TestRuntime runtime;
    std::shared_ptr<const corvana_runtime::TimeProvider> clock = runtime.time_provider();
    Device device;
    std::shared_ptr<mivo_test_service::FakeService> service;
    std::shared_ptr<corvana_transport::TransportFactory> factory;
    std::atomic<std::uint32_t> ik_failures{0};
    std::vector<DeviceChange> changes;

  private:
    std::uint32_t received_ = 0;
    std::uint32_t sent_ = 0;
};

TEST(HandshakeRunner, FullHandshakeCarriesTheLoginAndStoresTheChainOfALinkedDevice) {
    mivo_test_service::LogCapture logs;
    Harness h;
    auto run = h.handshake();
    ASSERT_TRUE(run.result) << run.result.error().to_string();
    EXPECT_EQ(run.result->pattern, HandshakePattern::Xx);
    ASSERT_TRUE(run.result->cert_chain);
    EXPECT_EQ(run.result->cert_chain->leaf_key, h.service->static_key());

    const auto record = h.service->connection(0);
    EXPECT_EQ(record.pattern, NoisePattern::Xx);
    ASSERT_TRUE(record.login);
    EXPECT_EQ(record.login->user_number, 15550001u);
    EXPECT_EQ(record.login->device, 3u);
    EXPECT_FALSE(record.edge_routing);
    EXPECT_TRUE(h.service->violations().empty());

    // The keys work both ways: the service's "success" opens, and our stanza reaches it.
    auto success = h.next_stanza(run);
    ASSERT_TRUE(success);
    EXPECT_EQ(success->tag.view(), "success");
    ASSERT_TRUE(h.send_stanza(run, corvana_binary::NodeBuilder("presence").attr("type", "available").build()));
    ASSERT_EQ(h.service->received_with_tag("presence").size(), 1u);

    auto chain = h.stored_chain();
    ASSERT_TRUE(chain);
    EXPECT_TRUE(chain->usable);
    EXPECT_EQ(chain->info, *run.result->cert_chain);
    EXPECT_EQ(h.ik_failures.load(), 0u);
    EXPECT_EQ(logs.count(Level::Info, "Handshake complete (XX), switching to encrypted communication"), 1u);
}

TEST(HandshakeRunner, ADeviceNotYetLinkedRegistersWithXxAndKeepsNoChain) {
    Harness h(false);
    auto first = h.handshake();
    ASSERT_TRUE(first.result) << first.result.error().to_string();
    auto second = h.handshake();
    ASSERT_TRUE(second.result);
    EXPECT_EQ(second.result->pattern, HandshakePattern::Xx);
    EXPECT_TRUE(h.changes.empty());
    ASSERT_TRUE(h.service->connection(0).login);
    EXPECT_TRUE(h.service->connection(0).login->registration_data);
    EXPECT_TRUE(h.service->violations().empty());
}

TEST(HandshakeRunner, ALinkedDeviceResumesWithIkAfterAFullHandshakeUnlessToldNotTo) {
    Harness h;
    ASSERT_TRUE(h.handshake().result);
    auto resumed = h.handshake();
    ASSERT_TRUE(resumed.result) << resumed.result.error().to_string();
    EXPECT_EQ(resumed.result->pattern, HandshakePattern::Ik);
    EXPECT_FALSE(resumed.result->cert_chain);
    EXPECT_EQ(h.service->connection(1).pattern, NoisePattern::Ik);
    auto success = h.next_stanza(resumed);
    ASSERT_TRUE(success);
    EXPECT_EQ(success->tag.view(), "success");

    auto full = h.handshake(true);
    ASSERT_TRUE(full.result);
    EXPECT_EQ(full.result->pattern, HandshakePattern::Xx);
    EXPECT_TRUE(h.service->violations().empty());
}

TEST(HandshakeRunner, ARefusedIkFallsBackInTheSameConnectionAndRefreshesTheChain) {
    mivo_test_service::LogCapture logs;
    Harness h;
    ASSERT_TRUE(h.handshake().result);
    h.changes.clear();
    h.service->queue_handshake(HandshakeAnswer::RefuseIk);
    auto run = h.handshake();
    ASSERT_TRUE(run.result) << run.result.error().to_string();
    EXPECT_EQ(run.result->pattern, HandshakePattern::XxFallback);
    EXPECT_EQ(h.service->connection(1).pattern, NoisePattern::XxFallback);
    ASSERT_EQ(h.changes.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<DeviceChange::SetServerCertChain>(h.changes[0].kind));
    EXPECT_EQ(h.ik_failures.load(), 0u);
    auto success = h.next_stanza(run);
    ASSERT_TRUE(success);
    EXPECT_EQ(success->tag.view(), "success");
    EXPECT_EQ(logs.count(Level::Info,
                         "Handshake complete (XXfallback), switching to encrypted communication"),
              1u);
}

TEST(HandshakeRunner, ACorruptIkReplyClearsTheChainAndForcesXxUntilASuccess) {
    mivo_test_service::LogCapture logs;
    Harness h;
    ASSERT_TRUE(h.handshake().result);
    h.service->queue_handshake(HandshakeAnswer::Corrupt);
    auto broken = h.handshake();
    ASSERT_FALSE(broken.result);
    EXPECT_EQ(broken.result.error().to_string(),
              "Core handshake error: Noise protocol error: AES-GCM decryption failed");
    EXPECT_EQ(h.ik_failures.load(), 1u);
    EXPECT_FALSE(h.device.server_cert_chain);
    EXPECT_TRUE(std::holds_alternative<DeviceChange::ClearServerCertChain>(h.changes.back().kind));
    EXPECT_EQ(logs.count(Level::Warn,
                         "[socket] resumeNoiseHandshake failed crypto-fatally; clearing cached server "
                         "cert chain and forcing XX next connect: " +
                             broken.result.error().to_string()),
              1u);

    auto full = h.handshake();
    ASSERT_TRUE(full.result);
    EXPECT_EQ(full.result->pattern, HandshakePattern::Xx);
    EXPECT_EQ(h.ik_failures.load(), 0u);
    auto resumed = h.handshake();
    ASSERT_TRUE(resumed.result);
    EXPECT_EQ(resumed.result->pattern, HandshakePattern::Ik);
}

TEST(HandshakeRunner, FailuresOfAFullHandshakeChangeNothing) {
    Harness h;
    h.service->queue_handshake(HandshakeAnswer::Corrupt);
    auto run = h.handshake();
    ASSERT_FALSE(run.result);
    EXPECT_TRUE(std::holds_alternative<HandshakeRunError::Core>(run.result.error().kind));
    EXPECT_EQ(h.ik_failures.load(), 0u);
    EXPECT_TRUE(h.changes.empty());
}

TEST(HandshakeRunner, SilenceTimesOutAfterTwentySecondsAndAnEndedConnectionIsADisconnect) {
    struct Case {
        HandshakeAnswer answer;
        std::string text;
    };
    const Case cases[] = {
        {HandshakeAnswer::Silent, "Timed out waiting for handshake response"},
        {HandshakeAnswer::Drop, "Disconnected during handshake"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Harness h;
        ASSERT_TRUE(h.handshake().result);
        h.service->queue_handshake(c.answer);
        const auto before = h.runtime.elapsed();
        auto run = h.handshake();
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error().to_string(), c.text);
        if (c.answer == HandshakeAnswer::Silent) {
            EXPECT_EQ(h.runtime.elapsed() - before, std::chrono::seconds(20));
        }
        // Neither blames the cached chain.
        EXPECT_EQ(h.ik_failures.load(), 0u);
        EXPECT_TRUE(h.device.server_cert_chain);
    }
}

TEST(HandshakeRunner, EdgeRoutingDataGoesInFrontOfTheIntroUnlessTooLarge) {
    mivo_test_service::LogCapture logs;
    Harness h;
    h.device.edge_routing_info = Bytes{9, 8, 7};
    ASSERT_TRUE(h.handshake().result);
    EXPECT_EQ(h.service->connection(0).edge_routing, (Bytes{9, 8, 7}));
    EXPECT_EQ(logs.count(Level::Debug, "Sending edge routing pre-intro for optimized reconnection"), 1u);

    h.device.edge_routing_info = Bytes(std::size_t{1} << 24, 1);
    ASSERT_TRUE(h.handshake().result);
    EXPECT_FALSE(h.service->connection(1).edge_routing);
    EXPECT_EQ(logs.count(Level::Warn, "Edge routing info provided but not used (possibly too large)"), 1u);
    EXPECT_TRUE(h.service->violations().empty());
}

TEST(HandshakeChoice, ResumesOnlyALinkedDeviceWithAUsableChainValidNow) {
    const std::int64_t now = 1'800'000'000;
    struct Case {
        std::string name;
        bool linked = true;
        std::uint32_t failures = 0;
        bool full = false;
        bool usable = true;
        std::uint64_t leaf_from = 1'700'000'000, leaf_until = 1'900'000'000;
        std::uint64_t int_from = 1'700'000'000, int_until = 1'900'000'000;
        bool ik;
    };
    const Case cases[] = {
        {.name = "all conditions hold", .ik = true},
        {.name = "full handshake asked for", .full = true, .ik = false},
        {.name = "not linked", .linked = false, .ik = false},
        {.name = "an IK failure since the last success", .failures = 1, .ik = false},
        {.name = "chain not usable", .usable = false, .ik = false},
        {.name = "now equal to the leaf's not-before", .leaf_from = now, .ik = true},
        {.name = "now equal to the leaf's not-after", .leaf_until = now, .ik = false},
        {.name = "now equal to the intermediate's not-before", .int_from = now, .ik = true},
        {.name = "now equal to the intermediate's not-after", .int_until = now, .ik = false},
        {.name = "leaf not yet valid", .leaf_from = now + 1, .ik = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device device = Device::generate();
        if (c.linked) device.pn = account;
        CachedCertChain chain;
        chain.usable = c.usable;
        chain.info.leaf_key = device.noise_key.public_key;
        chain.info.leaf_valid_from = c.leaf_from;
        chain.info.leaf_valid_until = c.leaf_until;
        chain.info.intermediate_valid_from = c.int_from;
        chain.info.intermediate_valid_until = c.int_until;
        device.server_cert_chain = encode_cert_chain(chain);
        // Milliseconds are cut to whole seconds.
        auto key = resume_key(device, c.failures, c.full, now * 1000 + 999);
        EXPECT_EQ(key.has_value(), c.ik);
        if (key) {
            EXPECT_EQ(*key, device.noise_key.public_key);
        }
    }
    Device without_chain = Device::generate();
    without_chain.pn = account;
    EXPECT_FALSE(resume_key(without_chain, 0, false, now * 1000));
    without_chain.server_cert_chain = Bytes{0x0a, 0x01};  // unreadable
    EXPECT_FALSE(resume_key(without_chain, 0, false, now * 1000));
}

TEST(HandshakeChoice, CryptoFatalFailuresAreThoseThatBlameTheCachedKey) {
    using corvana_noise::CryptoError;
    using corvana_noise::HandshakeError;
    using corvana_signal::crypto::ProviderError;
    struct Case {
        std::string name;
        HandshakeRunError error;
        bool fatal;
    };
    auto core = [](HandshakeError e) { return HandshakeRunError{HandshakeRunError::Core{std::move(e)}}; };
    auto noise = [&](CryptoError e) { return core(HandshakeError{HandshakeError::Noise{std::move(e)}}); };
    const Case cases[] = {
        {"protobuf",
         core({HandshakeError::ProtobufDecode{corvana_proto::DecodeError{corvana_proto::DecodeError::InvalidFieldNumber{}}}}),
         true},
        {"incomplete", core({HandshakeError::IncompleteResponse{}}), true},
        {"crypto", core({HandshakeError::Crypto{"x"}}), false},
        {"certificate", core({HandshakeError::CertVerification{"x"}}), true},
        {"length", core({HandshakeError::UnexpectedLength{1, 2, "x"}}), true},
        {"key length", core({HandshakeError::InvalidKeyLength{}}), true},
        {"noise pattern length", noise({CryptoError::InvalidPatternLength{1, 2}}), false},
        {"noise encrypt", noise({CryptoError::Encrypt{}}), false},
        {"noise decrypt", noise({CryptoError::Decrypt{}}), true},
        {"noise short", noise({CryptoError::CiphertextTooShort{}}), true},
        {"noise hkdf", noise({CryptoError::HkdfExpandFailed{}}), false},
        {"noise key length", noise({CryptoError::InvalidKeyLength{"k", 32, 1}}), true},
        {"noise counter", noise({CryptoError::CounterExhausted{}}), false},
        {"timeout", HandshakeRunError{HandshakeRunError::Timeout{}}, false},
        {"transport", HandshakeRunError{HandshakeRunError::Transport{corvana_transport::Error("x")}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_crypto_fatal(c.error), c.fatal);
    }
}

TEST(HandshakeWait, AssemblesASplitFrameIgnoresConnectedAndKeepsWhatFollows) {
    TestRuntime runtime;
    auto [sender, receiver] = corvana_runtime::Channel<TransportEvent>::make(8);
    auto data = [](Bytes bytes) { return TransportEvent{TransportEvent::DataReceived{SharedBytes(std::move(bytes))}}; };
    ASSERT_TRUE(sender.try_send(TransportEvent{TransportEvent::Connected{}}));
    ASSERT_TRUE(sender.try_send(data({0x00, 0x00})));
    ASSERT_TRUE(sender.try_send(data({0x03, 'a', 'b'})));
    corvana_noise::framing::FrameDecoder decoder;
    auto waiting = [&]() -> Task<std::expected<Bytes, HandshakeRunError>> {
        co_return co_await run_noise(decoder, receiver, runtime);
    };
    std::optional<std::expected<Bytes, HandshakeRunError>> frame;
    auto keep = [&]() -> Task<void> { frame = co_await waiting(); };
    runtime.spawn_detached(keep());
    runtime.run_until_idle();
    EXPECT_FALSE(frame);  // still two bytes short
    ASSERT_TRUE(sender.try_send(data({'c', 0x00, 0x00})));
    runtime.run_until_idle();
    ASSERT_TRUE(frame);
    ASSERT_TRUE(*frame);
    EXPECT_EQ(**frame, (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(decoder.buffered(), 2u);
}

TEST(HandshakeWait, EndsWhenTheEventStreamClosesOrTheTransportReportsItsEnd) {
    TestRuntime runtime;
    {
        auto [sender, receiver] = corvana_runtime::Channel<TransportEvent>::make(8);
        sender.close();
        corvana_noise::framing::FrameDecoder decoder;
        auto result = runtime.block_on(run_noise(decoder, receiver, runtime));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(),
                  "Transport event stream closed before handshake completed");
    }
    {
        mivo_test_service::LogCapture logs;
        auto [sender, receiver] = corvana_runtime::Channel<TransportEvent>::make(8);
        corvana_transport::TransportClose close{corvana_transport::TransportClose::StreamEnded{}};
        ASSERT_TRUE(sender.try_send(TransportEvent{TransportEvent::Disconnected{close}}));
        corvana_noise::framing::FrameDecoder decoder;
        auto result = runtime.block_on(run_noise(decoder, receiver, runtime));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), "Disconnected during handshake");
        EXPECT_EQ(logs.count(Level::Debug, "Transport disconnected during handshake: stream ended (EOF)"), 1u);
    }
}

TEST(CachedCertChain, RoundTripsAndRefusesWhatIsNotAChain) {
    CachedCertChain chain;
    chain.usable = true;
    std::array<std::uint8_t, 32> a{}, b{};
    a.fill(1);
    b.fill(2);
    chain.info.intermediate_key = corvana_signal::PublicKey(a);
    chain.info.leaf_key = corvana_signal::PublicKey(b);
    chain.info.intermediate_valid_from = 7;
    chain.info.leaf_valid_until = 300;
    const auto bytes = encode_cert_chain(chain);
    EXPECT_EQ(decode_cert_chain(bytes), chain);
    EXPECT_FALSE(decode_cert_chain(Bytes{}));
    EXPECT_FALSE(decode_cert_chain(Bytes(bytes.begin(), bytes.end() - 3)));
    EXPECT_FALSE(decode_cert_chain(Bytes{0x0a, 0x02, 0x0a, 0x00}));  // a key of 0 bytes
}

}  // namespace
}  // namespace corvana_core::handshake
