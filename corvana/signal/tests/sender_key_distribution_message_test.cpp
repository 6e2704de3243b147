#include "corvana_signal/protocol/sender_key_distribution_message.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvana_signal {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Error = SignalProtocolError;

std::array<std::uint8_t, 32> filled(std::uint8_t first) {
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

// A distribution message written field by field: version byte, then id, iteration, chain key and
// signing key, each only when given.
struct Wire {
    std::uint8_t version_byte = 0x33;
    std::optional<std::uint8_t> id = 7;  // one-byte varints keep the layout plain
    std::optional<std::uint8_t> iteration = 9;
    std::optional<Bytes> chain_key;
    std::optional<Bytes> signing_key;

    Bytes encode() const {
        Bytes out{version_byte};
        if (id) out.insert(out.end(), {0x08, *id});
        if (iteration) out.insert(out.end(), {0x10, *iteration});
        auto field = [&](std::uint8_t tag, const Bytes& value) {
            out.push_back(tag);
            out.push_back(static_cast<std::uint8_t>(value.size()));
            out.insert(out.end(), value.begin(), value.end());
        };
        if (chain_key) field(0x1A, *chain_key);
        if (signing_key) field(0x22, *signing_key);
        return out;
    }
};

Bytes key_bytes(std::uint8_t first, std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

Bytes serialized_key(std::uint8_t type, std::uint8_t first) {
    Bytes out{type};
    const Bytes key = key_bytes(first, 32);
    out.insert(out.end(), key.begin(), key.end());
    return out;
}

Wire valid_wire() {
    Wire wire;
    wire.chain_key = key_bytes(0x10, 32);
    wire.signing_key = serialized_key(0x05, 0x40);
    return wire;
}

TEST(SenderKeyDistributionMessage, BuildWritesVersionByteAndBodyInFieldOrder) {
    const auto chain_key = filled(0x10);
    const Bytes signing_key = key_bytes(0x40, 32);
    auto message = SenderKeyDistributionMessage::build(3, 7, 9, chain_key, signing_key);
    ASSERT_TRUE(message) << message.error().to_string();

    EXPECT_EQ(message->serialized(), valid_wire().encode());
    EXPECT_EQ(message->message_version(), 3);
    EXPECT_EQ(message->key_id(), 7u);
    EXPECT_EQ(message->iteration(), 9u);
    EXPECT_EQ(message->chain_key(), chain_key);
    EXPECT_EQ(Bytes(message->signing_key().bytes().begin(), message->signing_key().bytes().end()),
              signing_key);

    auto read = SenderKeyDistributionMessage::deserialize(message->serialized());
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, *message);
}

TEST(SenderKeyDistributionMessage, BuildRefusesASigningKeyThatIsNot32Bytes) {
    const auto chain_key = filled(0);
    for (std::size_t length : {0u, 31u, 33u}) {
        SCOPED_TRACE(length);
        auto message =
            SenderKeyDistributionMessage::build(3, 1, 0, chain_key, key_bytes(5, length));
        ASSERT_FALSE(message);
        EXPECT_EQ(message.error(), (KeyError{KeyError::BadKeyLength{KeyType::Djb, length}}));
        EXPECT_EQ(message.error().to_string(),
                  fmt::format("bad key length <{}> for key with type <Djb>", length));
    }
}

TEST(SenderKeyDistributionMessage, DeserializeRefusesWhatTheSignalLayerRefuses) {
    struct Case {
        std::string name;
        Bytes input;
        Error error;
        std::string text;
        std::string debug;
    };
    auto with = [](auto change) {
        Wire wire = valid_wire();
        change(wire);
        return wire.encode();
    };
    Bytes short_input = valid_wire().encode();
    short_input.resize(64);
    Bytes malformed = valid_wire().encode();
    malformed.push_back(0x0F);
    const Case cases[] = {
        {"64 bytes",
         short_input,
         {Error::CiphertextMessageTooShort{64}},
         "ciphertext serialized bytes were too short <64>",
         "CiphertextMessageTooShort(64)"},
        {"version 2",
         with([](Wire& w) { w.version_byte = 0x23; }),
         {Error::LegacyCiphertextVersion{2}},
         "ciphertext version was too old <2>",
         "LegacyCiphertextVersion(2)"},
        {"version 0 (a bare body)",
         with([](Wire& w) { w.version_byte = 0x08; }),
         {Error::LegacyCiphertextVersion{0}},
         "ciphertext version was too old <0>",
         "LegacyCiphertextVersion(0)"},
        {"version 4",
         with([](Wire& w) { w.version_byte = 0x43; }),
         {Error::UnrecognizedCiphertextVersion{4}},
         "ciphertext version was unrecognized <4>",
         "UnrecognizedCiphertextVersion(4)"},
        {"no id",
         with([](Wire& w) { w.id.reset(); }),
         {Error::InvalidProtobufEncoding{}},
         "protobuf encoding was invalid",
         "InvalidProtobufEncoding"},
        {"no iteration",
         with([](Wire& w) { w.iteration.reset(); }),
         {Error::InvalidProtobufEncoding{}},
         "protobuf encoding was invalid",
         "InvalidProtobufEncoding"},
        {"31-byte chain key",
         with([](Wire& w) { w.chain_key = key_bytes(1, 31); }),
         {Error::InvalidProtobufEncoding{}},
         "protobuf encoding was invalid",
         "InvalidProtobufEncoding"},
        {"32-byte signing key",
         with([](Wire& w) { w.signing_key = key_bytes(1, 32); }),
         {Error::InvalidProtobufEncoding{}},
         "protobuf encoding was invalid",
         "InvalidProtobufEncoding"},
        {"34-byte signing key",
         with([](Wire& w) { w.signing_key->push_back(0x00); }),
         {Error::InvalidProtobufEncoding{}},
         "protobuf encoding was invalid",
         "InvalidProtobufEncoding"},
        {"33-byte chain key",
         with([](Wire& w) { w.chain_key = key_bytes(1, 33); }),
         {Error::InvalidProtobufEncoding{}},
         "protobuf encoding was invalid",
         "InvalidProtobufEncoding"},
        {"signing key of type 6",
         with([](Wire& w) { w.signing_key = serialized_key(0x06, 1); }),
         {Error::BadKeyType{6}},
         "bad key type <0x06>",
         "BadKeyType(6)"},
        {"field of wire type 7",
         malformed,
         {Error::InvalidProtobufEncoding{}},
         "protobuf encoding was invalid",
         "InvalidProtobufEncoding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = SenderKeyDistributionMessage::deserialize(c.input);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
        EXPECT_EQ(read.error().to_string(), c.text);
        EXPECT_EQ(fmt::format("{}", read.error()), c.text);
        EXPECT_EQ(fmt::format("{:?}", read.error()), c.debug);
        EXPECT_FALSE(read.error().source());
    }
}

}  // namespace
}  // namespace corvana_signal
