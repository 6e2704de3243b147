#include "corvana_core/signal/sender_key_distribution.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "corvana_proto/schema/signal.hpp"
#include "corvana_runtime/debug_text.hpp"

namespace corvana_core {
namespace {

using Bytes = std::vector<std::uint8_t>;
using corvana_signal::SenderKeyDistributionMessage;

Bytes run(std::uint8_t first, std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

// The protobuf body of a distribution, field by field; a field is left out when absent.
struct Body {
    std::optional<std::uint32_t> id = 0x12;
    std::optional<std::uint32_t> iteration = 5;
    std::optional<Bytes> chain_key = run(0x10, 32);
    std::optional<Bytes> signing_key = run(0x40, 32);

    Bytes encode() const {
        Bytes out;
        auto varint = [&](std::uint64_t v) {
            while (v >= 0x80) {
                out.push_back(static_cast<std::uint8_t>(v | 0x80));
                v >>= 7;
            }
            out.push_back(static_cast<std::uint8_t>(v));
        };
        if (id) out.push_back(0x08), varint(*id);
        if (iteration) out.push_back(0x10), varint(*iteration);
        auto bytes = [&](std::uint8_t tag, const Bytes& value) {
            out.push_back(tag);
            varint(value.size());
            out.insert(out.end(), value.begin(), value.end());
        };
        if (chain_key) bytes(0x1A, *chain_key);
        if (signing_key) bytes(0x22, *signing_key);
        return out;
    }
};

Bytes standard_encoding() {
    const auto chain_key = run(0x10, 32);
    std::array<std::uint8_t, 32> chain{};
    std::copy(chain_key.begin(), chain_key.end(), chain.begin());
    return SenderKeyDistributionMessage::build(3, 0x12, 5, chain, run(0x40, 32))->serialized();
}

TEST(SenderKeyDistributionParse, StandardEncodingIsReturnedAsTheSignalLayerReadIt) {
    const Bytes input = standard_encoding();
    auto parsed = SenderKeyDistribution::parse(input);
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    EXPECT_EQ(*parsed, *SenderKeyDistributionMessage::deserialize(input));
    EXPECT_EQ(parsed->serialized(), input);
}

TEST(SenderKeyDistributionParse, BareBodyIsRebuiltAsVersion3) {
    const Bytes input = Body{}.encode();
    ASSERT_EQ(input.size(), SenderKeyDistribution::min_length);
    auto parsed = SenderKeyDistribution::parse(input);
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    EXPECT_EQ(parsed->message_version(), 3);
    EXPECT_EQ(parsed->key_id(), 0x12u);
    EXPECT_EQ(parsed->iteration(), 5u);
    EXPECT_EQ(Bytes(parsed->chain_key().begin(), parsed->chain_key().end()), run(0x10, 32));
    EXPECT_EQ(Bytes(parsed->signing_key().bytes().begin(), parsed->signing_key().bytes().end()),
              run(0x40, 32));
    // The rebuilt message is the standard encoding of the same fields.
    EXPECT_EQ(parsed->serialized(), standard_encoding());
}

TEST(SenderKeyDistributionParse, Refusals) {
    using Error = SenderKeyDistributionDecodeError;
    auto body = [](auto change) {
        Body b;
        change(b);
        return b.encode();
    };
    Bytes padded_prefix = Body{}.encode();
    padded_prefix.resize(71);
    Bytes malformed(80, 0xFF);
    const auto bare = corvana_proto::signal_proto::SenderKeyDistributionMessage::decode(malformed);
    ASSERT_FALSE(bare);
    const std::string malformed_body_error = bare.error().to_string();
    const corvana_signal::KeyError prefixed_key{
        corvana_signal::KeyError::BadKeyLength{corvana_signal::KeyType::Djb, 33}};
    struct Case {
        std::string name;
        Bytes input;
        Error error;
        std::string display;
    };
    const Case cases[] = {
        {"71 bytes",
         padded_prefix,
         {Error::TooShort{71}},
         "sender-key distribution is 71 bytes, under the 72-byte minimum any accepted encoding "
         "needs"},
        {"empty",
         {},
         {Error::TooShort{0}},
         "sender-key distribution is 0 bytes, under the 72-byte minimum any accepted encoding "
         "needs"},
        {"neither encoding: both refusals are kept",
         malformed,
         {Error::Undecodable{
             {corvana_signal::SignalProtocolError::UnrecognizedCiphertextVersion{15}},
             bare.error()}},
         "sender-key distribution decode failed: primary=ciphertext version was unrecognized "
         "<15>; fallback=" +
             malformed_body_error},
        {"no id and no signing key: the key is named first",
         body([](Body& b) {
             b.id.reset();
             b.signing_key.reset();
             b.chain_key = run(0, 70);
         }),
         {Error::MissingSigningKey{}},
         "sender-key distribution is missing signing_key"},
        {"no id",
         body([](Body& b) {
             b.id.reset();
             b.iteration = 0x0FFFFFFF;
         }),
         {Error::MissingId{}},
         "sender-key distribution is missing id"},
        {"no iteration",
         body([](Body& b) {
             b.iteration.reset();
             b.id = 0x0FFFFFFF;
         }),
         {Error::MissingIteration{}},
         "sender-key distribution is missing iteration"},
        {"no chain key",
         body([](Body& b) {
             b.chain_key.reset();
             b.signing_key = run(0, 70);
         }),
         {Error::MissingChainKey{}},
         "sender-key distribution is missing chain_key"},
        {"31-byte chain key",
         body([](Body& b) {
             b.chain_key = run(0, 31);
             b.signing_key = run(0, 33);
         }),
         {Error::ChainKeyLength{31}},
         "sender-key distribution chain_key must be 32 bytes, got 31"},
        {"33-byte signing key with its type byte",
         body([](Body& b) {
             Bytes key{0x05};
             const Bytes rest = run(0x40, 32);
             key.insert(key.end(), rest.begin(), rest.end());
             b.signing_key = key;
         }),
         {Error::InvalidSigningKey{prefixed_key}},
         "sender-key distribution signing_key is invalid: bad key length <33> for key with type "
         "<Djb>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = SenderKeyDistribution::parse(c.input);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), c.error);
        EXPECT_EQ(parsed.error().to_string(), c.display);
        EXPECT_EQ(fmt::format("{}", parsed.error()), c.display);
    }
}

TEST(SenderKeyDistributionDecodeError, DebugFormsAndSources) {
    using Error = SenderKeyDistributionDecodeError;
    const corvana_signal::KeyError short_key{
        corvana_signal::KeyError::BadKeyLength{corvana_signal::KeyType::Djb, 31}};
    const corvana_proto::DecodeError eof{corvana_proto::DecodeError::UnexpectedEof{}};
    struct Case {
        Error error;
        std::string debug;
        std::optional<std::string> source;  // the cause's debug form
    };
    const Case cases[] = {
        {{Error::TooShort{71}}, "TooShort(71)", std::nullopt},
        {{Error::Undecodable{{corvana_signal::SignalProtocolError::InvalidProtobufEncoding{}},
                             eof}},
         "Undecodable { primary: InvalidProtobufEncoding, fallback: DecodeError(" +
             corvana_runtime::debug_quoted(eof.to_string()) + ") }",
         std::nullopt},
        {{Error::MissingSigningKey{}}, "MissingSigningKey", std::nullopt},
        {{Error::MissingId{}}, "MissingId", std::nullopt},
        {{Error::MissingIteration{}}, "MissingIteration", std::nullopt},
        {{Error::MissingChainKey{}}, "MissingChainKey", std::nullopt},
        {{Error::ChainKeyLength{31}}, "ChainKeyLength(31)", std::nullopt},
        {{Error::InvalidSigningKey{short_key}},
         "InvalidSigningKey(BadKeyLength(Djb, 31))",
         "BadKeyLength(Djb, 31)"},
        {{Error::Build{short_key}}, "Build(BadKeyLength(Djb, 31))", "BadKeyLength(Djb, 31)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(c.error.debug_string(), c.debug);
        EXPECT_EQ(fmt::format("{:?}", c.error), c.debug);
        const auto source = c.error.source();
        ASSERT_EQ(source.has_value(), c.source.has_value());
        if (source) {
            EXPECT_EQ(source->debug_string(), *c.source);
            EXPECT_NE(source->get<corvana_signal::KeyError>(), nullptr);
        }
    }
    // A failed rebuild shows as the Signal layer's own text.
    EXPECT_EQ(Error{Error::Build{short_key}}.to_string(), short_key.to_string());
}

TEST(SenderKeyDistributionParse, DamagedInputsGetAnErrorOrAWholeMessage) {
    // Every single-byte change and every cut of both encodings, and random bytes: each either
    // parses into a message that reads back the same from its serialized form, or is refused
    // with a text.
    const Bytes seeds[] = {standard_encoding(), Body{}.encode()};
    auto check = [](const Bytes& input) {
        auto parsed = SenderKeyDistribution::parse(input);
        if (parsed)
            EXPECT_EQ(SenderKeyDistributionMessage::deserialize(parsed->serialized()), *parsed);
        else
            EXPECT_TRUE(parsed.error().to_string().starts_with("sender-key distribution"))
                << parsed.error().to_string();
    };
    for (const Bytes& seed : seeds) {
        for (std::size_t i = 0; i < seed.size(); ++i) {
            for (std::uint8_t delta : {0x01, 0x80, 0xFF}) {
                Bytes changed = seed;
                changed[i] = static_cast<std::uint8_t>(changed[i] + delta);
                check(changed);
            }
            check(Bytes(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(i)));
        }
    }
    std::uint32_t state = 12345;
    for (int round = 0; round < 2000; ++round) {
        Bytes input(72 + round % 40);
        for (auto& byte : input) {
            state = state * 1664525 + 1013904223;
            byte = static_cast<std::uint8_t>(state >> 24);
        }
        check(input);
    }
}

}  // namespace
}  // namespace corvana_core
