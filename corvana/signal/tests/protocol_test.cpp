#include "corvana_signal/protocol/protocol.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mivo_test_service/log_capture.hpp"
#include "peer/peer.hpp"
#include "test_bytes.hpp"

namespace {

using namespace corvana_signal;
using corvana_signal::test::hex;
using corvana_signal::test::hex_vector;
using Error = SignalProtocolError;
using Bytes = std::vector<std::uint8_t>;

// The RFC 7748 key pairs: fixed keys keep the expected bytes fixed.
const auto alice_private = hex<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
const auto alice_public = hex<32>("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
const auto bob_public = hex<32>("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
const Bytes mac_key =
    hex_vector("dea51fa5beca2618971c4292647b81e83f2b4edd03e0d292a87ec66e0163abdb");

SignalMessage make_message(std::uint32_t counter, const Bytes& ciphertext) {
    auto message = SignalMessage::create(3, mac_key, PublicKey(alice_public), counter, 0,
                                         ciphertext, PublicKey(alice_public), PublicKey(bob_public));
    EXPECT_TRUE(message.has_value());
    return *message;
}

Bytes bytes_of(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

TEST(SignalMessageWire, BuildsTheFrozenBytesThePeerBuildsToo) {
    const Bytes ciphertext{'a', 'b', 'c'};
    const auto message = make_message(300, ciphertext);
    // Counter 300 travels as ac 02; the previous counter 0 is still written (18 00).
    EXPECT_EQ(
        test::to_hex(message.serialized()),
        "330a21058520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a10ac0218002203"
        "6162639c658d6cf3109a7f");
    EXPECT_EQ(bytes_of(message.serialized()),
              peer::signal_message(mac_key, alice_public, 300, 0, ciphertext, alice_public, bob_public));
    EXPECT_EQ(bytes_of(message.ciphertext()), ciphertext);
}

TEST(SignalMessageWire, ParsesWhatThePeerBuildsAndChecksItsMac) {
    const Bytes ciphertext(40, 0x5A);
    const auto wire = peer::signal_message(mac_key, alice_public, 7, 3, ciphertext, alice_public,
                                           bob_public);
    auto parsed = SignalMessage::deserialize(wire);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->counter(), 7u);
    EXPECT_EQ(parsed->message_version(), 3);
    EXPECT_EQ(parsed->sender_ratchet_key(), PublicKey(alice_public));
    EXPECT_EQ(bytes_of(parsed->ciphertext()), ciphertext);
    EXPECT_EQ(parsed->verify_mac(PublicKey(alice_public), PublicKey(bob_public), mac_key), true);
    // The identities are part of the MAC: swapped, it fails.
    EXPECT_EQ(parsed->verify_mac(PublicKey(bob_public), PublicKey(alice_public), mac_key), false);

    auto from_buffer = SignalMessage::try_from_vec(std::make_shared<const Bytes>(wire));
    ASSERT_TRUE(from_buffer.has_value());
    EXPECT_EQ(bytes_of(from_buffer->serialized()), wire);
}

TEST(SignalMessageWire, EveryChangedByteFailsTheMacAndOnlyTheReceivedMacIsLogged) {
    const auto wire = bytes_of(make_message(1, Bytes(16, 1)).serialized());
    mivo_test_service::LogCapture capture;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        SCOPED_TRACE(i);
        auto changed = wire;
        changed[i] ^= 0x01;
        auto parsed = SignalMessage::deserialize(changed);
        if (!parsed) continue;  // a changed body byte may no longer parse
        EXPECT_EQ(parsed->verify_mac(PublicKey(alice_public), PublicKey(bob_public), mac_key), false);
    }
    auto changed = wire;
    changed[1 + 2 + 33 + 1] ^= 0x01;  // the counter value: still parses
    auto parsed = SignalMessage::deserialize(changed);
    ASSERT_TRUE(parsed.has_value());
    const auto records_before = capture.records().size();
    ASSERT_EQ(parsed->verify_mac(PublicKey(alice_public), PublicKey(bob_public), mac_key), false);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), records_before + 1);
    const auto& line = records.back();
    EXPECT_EQ(line.target, "corvana_signal::protocol::protocol");
    EXPECT_EQ(line.text, "Bad Mac! Their Mac: " + test::to_hex(std::span(wire).last(8)));
}

TEST(SignalMessageWire, MacKeyMustBe32Bytes) {
    const auto message = make_message(0, Bytes(16, 0));
    const Bytes short_key(16, 1);
    EXPECT_EQ(message.verify_mac(PublicKey(alice_public), PublicKey(bob_public), short_key).error(),
              Error{Error::InvalidMacKeyLength{16}});
    EXPECT_EQ(SignalMessage::create(3, short_key, PublicKey(alice_public), 0, 0, Bytes{},
                                    PublicKey(alice_public), PublicKey(bob_public))
                  .error(),
              Error{Error::InvalidMacKeyLength{16}});
}

struct BadInput {
    const char* name;
    Bytes bytes;
    Error error;
};

Bytes with_version(Bytes bytes, std::uint8_t version) {
    bytes[0] = version;
    return bytes;
}

// A Signal message body with the given raw fields and an 8-byte MAC.
Bytes signal_wire(const Bytes& body) {
    Bytes out{0x33};
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), 8, 0xEE);
    return out;
}

Bytes key_field(std::uint8_t tag, Bytes key) {
    key.insert(key.begin(), static_cast<std::uint8_t>(key.size()));
    key.insert(key.begin(), tag);
    return key;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes serialized_key(std::uint8_t type, std::size_t length) {
    Bytes key(length, 0x42);
    if (!key.empty()) key[0] = type;
    return key;
}

TEST(SignalMessageWire, BadInputGetsItsError) {
    const auto good = bytes_of(make_message(1, Bytes(16, 1)).serialized());
    const Bytes counter{0x10, 0x01};
    const Bytes ciphertext{0x22, 0x01, 0x00};
    const BadInput cases[] = {
        {"empty", {}, Error{Error::CiphertextMessageTooShort{0}}},
        {"8 bytes", Bytes(8, 0x33), Error{Error::CiphertextMessageTooShort{8}}},
        {"9 bytes: empty body", Bytes(9, 0x33), Error{Error::InvalidProtobufEncoding{}}},
        {"version 2", with_version(good, 0x23), Error{Error::UnrecognizedCiphertextVersion{2}}},
        {"version 5", with_version(good, 0x53), Error{Error::UnrecognizedCiphertextVersion{5}}},
        {"version 0", with_version(good, 0x03), Error{Error::UnrecognizedCiphertextVersion{0}}},
        {"no counter", signal_wire(concat({key_field(0x0A, serialized_key(5, 33)), ciphertext})),
         Error{Error::InvalidProtobufEncoding{}}},
        {"no ciphertext", signal_wire(concat({key_field(0x0A, serialized_key(5, 33)), counter})),
         Error{Error::InvalidProtobufEncoding{}}},
        {"key type 6", signal_wire(concat({key_field(0x0A, serialized_key(6, 33)), counter, ciphertext})),
         Error{Error::BadKeyType{6}}},
        {"key of 32 bytes",
         signal_wire(concat({key_field(0x0A, serialized_key(5, 32)), counter, ciphertext})),
         Error{Error::BadKeyLength{KeyType::Djb, 32}}},
        {"empty key", signal_wire(concat({key_field(0x0A, {}), counter, ciphertext})),
         Error{Error::NoKeyTypeIdentifier{}}},
        {"truncated body", signal_wire(Bytes{0x22, 0x10, 0x00}), Error{Error::InvalidProtobufEncoding{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = SignalMessage::deserialize(c.bytes);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), c.error) << parsed.error().to_string();
    }
    // Version 4 is accepted; a key of 34 bytes is read from its first 33.
    EXPECT_TRUE(SignalMessage::deserialize(with_version(good, 0x43)).has_value());
    auto long_key = SignalMessage::deserialize(
        signal_wire(concat({key_field(0x0A, serialized_key(5, 34)), counter, ciphertext})));
    EXPECT_TRUE(long_key.has_value());
}

TEST(PreKeySignalMessageWire, RoundTripAndOptionalFields) {
    const auto inner = make_message(2, Bytes(32, 9));
    const auto with_id = PreKeySignalMessage::create(3, 1234, 300, 77, PublicKey(bob_public),
                                                     PublicKey(alice_public), inner);
    EXPECT_EQ(with_id.serialized()[1], 0x08);
    EXPECT_EQ(with_id.serialized()[2], 0xAC);
    auto parsed = PreKeySignalMessage::deserialize(with_id.serialized());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->pre_key_id(), 300u);
    EXPECT_EQ(parsed->registration_id(), 1234u);
    EXPECT_EQ(parsed->signed_pre_key_id(), 77u);
    EXPECT_EQ(parsed->base_key(), PublicKey(bob_public));
    EXPECT_EQ(parsed->identity_key(), PublicKey(alice_public));
    EXPECT_EQ(bytes_of(parsed->message().serialized()), bytes_of(inner.serialized()));
    EXPECT_EQ(bytes_of(parsed->message().ciphertext()), Bytes(32, 9));
    // The built message's inner message also reads from its own buffer.
    EXPECT_EQ(bytes_of(with_id.message().ciphertext()), Bytes(32, 9));

    const auto without_id = PreKeySignalMessage::create(3, 1, std::nullopt, 77, PublicKey(bob_public),
                                                        PublicKey(alice_public), inner);
    EXPECT_EQ(without_id.serialized()[1], 0x12);  // no field 1
    auto parsed_without = PreKeySignalMessage::deserialize(without_id.serialized());
    ASSERT_TRUE(parsed_without.has_value());
    EXPECT_FALSE(parsed_without->pre_key_id().has_value());
}

TEST(PreKeySignalMessageWire, BadInputGetsItsError) {
    const auto inner = bytes_of(make_message(2, Bytes(16, 9)).serialized());
    const auto base = key_field(0x12, serialized_key(5, 33));
    const auto identity = key_field(0x1A, serialized_key(5, 33));
    Bytes message_field{0x22, static_cast<std::uint8_t>(inner.size())};
    message_field.insert(message_field.end(), inner.begin(), inner.end());
    const Bytes registration{0x28, 0x05};
    const Bytes signed_id{0x30, 0x07};
    auto wire = [](std::uint8_t version, Bytes body) {
        body.insert(body.begin(), version);
        return body;
    };
    const auto good = wire(0x33, concat({base, identity, message_field, registration, signed_id}));
    ASSERT_TRUE(PreKeySignalMessage::deserialize(good).has_value());
    auto short_inner = Bytes{0x22, 0x08};
    short_inner.insert(short_inner.end(), inner.begin(), inner.begin() + 8);

    const BadInput cases[] = {
        {"empty", {}, Error{Error::CiphertextMessageTooShort{0}}},
        {"version 2", with_version(good, 0x23), Error{Error::UnrecognizedCiphertextVersion{2}}},
        {"version 5", with_version(good, 0x53), Error{Error::UnrecognizedCiphertextVersion{5}}},
        {"no signed pre-key id", wire(0x33, concat({base, identity, message_field, registration})),
         Error{Error::InvalidProtobufEncoding{}}},
        {"no base key", wire(0x33, concat({identity, message_field, signed_id})),
         Error{Error::InvalidProtobufEncoding{}}},
        {"no message", wire(0x33, concat({base, identity, signed_id})),
         Error{Error::InvalidProtobufEncoding{}}},
        {"identity key type 6",
         wire(0x33, concat({base, key_field(0x1A, serialized_key(6, 33)), message_field, signed_id})),
         Error{Error::BadKeyType{6}}},
        {"base key of 32 bytes",
         wire(0x33, concat({key_field(0x12, serialized_key(5, 32)), identity, message_field, signed_id})),
         Error{Error::BadKeyLength{KeyType::Djb, 32}}},
        {"inner message of 8 bytes", wire(0x33, concat({base, identity, short_inner, signed_id})),
         Error{Error::CiphertextMessageTooShort{8}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = PreKeySignalMessage::deserialize(c.bytes);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), c.error) << parsed.error().to_string();
    }
    // Without field 5 the registration id reads as 0.
    auto no_registration = PreKeySignalMessage::deserialize(
        wire(0x33, concat({base, identity, message_field, signed_id})));
    ASSERT_TRUE(no_registration.has_value());
    EXPECT_EQ(no_registration->registration_id(), 0u);
    EXPECT_TRUE(PreKeySignalMessage::deserialize(with_version(good, 0x43)).has_value());
}

TEST(SenderKeyMessageWire, SignedRoundTrip) {
    const auto signing = KeyPair::generate();
    const auto message = SenderKeyMessage::create(42, 300, Bytes(48, 3), signing.private_key);
    EXPECT_EQ(message.serialized()[0], 0x33);
    auto parsed = SenderKeyMessage::deserialize(message.serialized());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->key_id(), 42u);
    EXPECT_EQ(parsed->iteration(), 300u);
    EXPECT_EQ(bytes_of(parsed->ciphertext()), Bytes(48, 3));
    EXPECT_TRUE(parsed->verify_signature(signing.public_key));
    EXPECT_FALSE(parsed->verify_signature(KeyPair::generate().public_key));
    auto changed = bytes_of(message.serialized());
    changed[5] ^= 1;
    auto tampered = SenderKeyMessage::deserialize(changed);
    ASSERT_TRUE(tampered.has_value());
    EXPECT_FALSE(tampered->verify_signature(signing.public_key));
}

TEST(SenderKeyMessageWire, BadInputGetsItsError) {
    const auto good = bytes_of(
        SenderKeyMessage::create(1, 2, Bytes(16, 3), KeyPair::generate().private_key).serialized());
    auto wire = [](Bytes body) {
        body.insert(body.begin(), 0x33);
        body.insert(body.end(), 64, 0x00);
        return body;
    };
    const BadInput cases[] = {
        {"empty", {}, Error{Error::CiphertextMessageTooShort{0}}},
        {"64 bytes", Bytes(64, 0x33), Error{Error::CiphertextMessageTooShort{64}}},
        {"version 2", with_version(good, 0x23), Error{Error::LegacyCiphertextVersion{2}}},
        {"version 4", with_version(good, 0x43), Error{Error::UnrecognizedCiphertextVersion{4}}},
        {"version 5", with_version(good, 0x53), Error{Error::UnrecognizedCiphertextVersion{5}}},
        {"65 bytes: empty body", Bytes(65, 0x33), Error{Error::InvalidProtobufEncoding{}}},
        {"no ciphertext", wire(Bytes{0x08, 0x01, 0x10, 0x02}), Error{Error::InvalidProtobufEncoding{}}},
        {"no iteration", wire(Bytes{0x08, 0x01, 0x1A, 0x00}), Error{Error::InvalidProtobufEncoding{}}},
        {"malformed body", wire(Bytes{0x1A, 0x05}), Error{Error::InvalidProtobufEncoding{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = SenderKeyMessage::deserialize(c.bytes);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), c.error) << parsed.error().to_string();
    }
}

}  // namespace
