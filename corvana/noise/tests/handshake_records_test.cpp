#include "corvana_noise/handshake_records.hpp"

#include <string>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace corvana_noise {
namespace {

using test::concat;
using test::hex;

HandshakeMessage with_client_hello(ClientHello hello) {
    HandshakeMessage m;
    m.client_hello = std::move(hello);
    return m;
}

TEST(HandshakeMessageEncode, WritesPresentFieldsInFieldOrder) {
    struct Case {
        std::string name;
        HandshakeMessage message;
        Bytes encoded;
    };
    HandshakeMessage all_parts;
    all_parts.client_finish.emplace();
    all_parts.server_hello.emplace();
    all_parts.client_hello.emplace();
    const Case cases[] = {
        {"empty client hello", with_client_hello({}), hex("12 00")},
        {"present but empty ephemeral is written", with_client_hello({.ephemeral = Bytes{}}),
         hex("12 02 0A 00")},
        {"aux kind 9", with_client_hello({.aux_kind = HelloAuxKind{9}}), hex("12 02 48 09")},
        {"every client hello field",
         with_client_hello({.ephemeral = Bytes{0x0E},
                            .static_ = Bytes{0x05},
                            .payload = Bytes{0x09},
                            .aux_flag_a = false,
                            .aux_bytes_a = Bytes{},
                            .aux_bytes_b = Bytes{0x0B},
                            .aux_flag_b = true,
                            .aux_flag_c = false,
                            .aux_kind = HelloAuxKind{0},
                            .aux_bytes_c = Bytes{0x0C}}),
         hex("12 19 0A010E 120105 1A0109 2000 2A00 32010B 3801 4000 4800 52010C")},
        {"every server hello field",
         HandshakeMessage{.server_hello = ServerHello{Bytes{1}, Bytes{2}, Bytes{3}, Bytes{4},
                                                      Bytes{5}, Bytes{6}}},
         hex("1A 12 0A0101 120102 1A0103 220104 2A0105 320106")},
        {"every client finish field",
         HandshakeMessage{.client_finish =
                              ClientFinish{Bytes{1}, Bytes{2}, Bytes{3}, Bytes{4}, true}},
         hex("22 0E 0A0101 120102 1A0103 220104 2801")},
        {"parts in field order", all_parts, hex("12 00 1A 00 22 00")},
        {"two-byte lengths", with_client_hello({.ephemeral = Bytes(200, 0xAB)}),
         concat({hex("12 CB 01 0A C8 01"), Bytes(200, 0xAB)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.message), c.encoded);
        EXPECT_EQ(HandshakeMessage::encoded_len(c.message), c.encoded.size());
        EXPECT_EQ(HandshakeMessage::decode(c.encoded), c.message);
    }
}

TEST(HandshakeMessageDecode, ReadsFieldsByTheCodecRules) {
    struct Case {
        std::string name;
        Bytes input;
        HandshakeMessage expected;
    };
    const Case cases[] = {
        {"empty input", {}, {}},
        {"other parts and unknown fields of every wire type are ignored",
         hex("12 00 78 01 4A 01 FF 51 0102030405060708 5D 01020304 63 0801 64"
             "1A 05 0A 01 07 78 00"),
         {.client_hello = ClientHello{}, .server_hello = ServerHello{.ephemeral = Bytes{7}}}},
        {"a part sent twice merges, the later field winning",
         hex("1A 03 0A 01 01  1A 03 12 01 02  1A 03 0A 01 09"),
         {.server_hello = ServerHello{.ephemeral = Bytes{9}, .static_ = Bytes{2}}}},
        {"aux kind 10 is dropped", hex("12 02 48 0A"), with_client_hello({})},
        {"aux kind out of range keeps the earlier value", hex("12 04 48 01 48 0C"),
         with_client_hello({.aux_kind = HelloAuxKind{1}})},
        {"negative aux kind is dropped", hex("12 0B 48 FFFFFFFFFFFFFFFFFF01"),
         with_client_hello({})},
        {"a boolean of 2 is true", hex("12 02 20 02"), with_client_hello({.aux_flag_a = true})},
        {"100 nested unknown groups at the top", concat({Bytes(100, 0x0B), Bytes(100, 0x0C)}), {}},
        {"99 nested unknown groups inside a part",
         concat({hex("12 C6 01"), Bytes(99, 0x5B), Bytes(99, 0x5C)}), with_client_hello({})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = HandshakeMessage::decode(c.input);
        ASSERT_TRUE(decoded) << decoded.error().to_string();
        EXPECT_EQ(*decoded, c.expected);
    }
}

TEST(HandshakeMessageDecode, FailsWithTheCodecErrors) {
    struct Case {
        std::string name;
        Bytes input;
        std::string error;
    };
    const Case cases[] = {
        {"cut-off length", hex("12"), "unexpected end of buffer"},
        {"cut-off varint", hex("80"), "unexpected end of buffer"},
        {"part longer than the input", hex("12 05 0A 01"), "unexpected end of buffer"},
        {"field running past its part although the input goes on",
         hex("12 03 0A 05 01 02 03 04 05"), "unexpected end of buffer"},
        {"eleven-byte varint", hex("FFFFFFFFFFFFFFFFFFFF01"),
         "varint exceeded maximum length of 10 bytes"},
        {"tenth varint byte above 1", hex("80808080808080808002"),
         "varint exceeded maximum length of 10 bytes"},
        {"field number 0", hex("00"), "invalid field number"},
        {"wire type checked before the field number", hex("07"), "invalid wire type: 7"},
        {"wire type 6", hex("0E"), "invalid wire type: 6"},
        {"tag of 2^32", hex("8080808010"), "invalid field number"},
        {"lone end-group tag", hex("0C"), "invalid wire type: 4"},
        {"declared part as an end-group tag", hex("14"),
         "wire type mismatch on field 2: expected 2, got 4"},
        {"declared part as a varint", hex("10 01"),
         "wire type mismatch on field 2: expected 2, got 0"},
        {"ephemeral as a varint", hex("12 02 08 01"),
         "wire type mismatch on field 1: expected 2, got 0"},
        {"flag as bytes", hex("12 02 22 00"), "wire type mismatch on field 4: expected 0, got 2"},
        {"group closed by another field", hex("0B 14"), "invalid end-group tag: field number 2"},
        {"group never closed", hex("0B"), "unexpected end of buffer"},
        {"part length of 2^31 with bytes after it", hex("1A 8080808008 0A 01 01"),
         "message length exceeds the size limit (2 GiB protobuf maximum, or a configured "
         "DecodeOptions limit)"},
        {"part length of 2^31 - 1", hex("1A FFFFFFFF07 0A 01 01"), "unexpected end of buffer"},
        {"101 nested unknown groups at the top", concat({Bytes(101, 0x0B), Bytes(101, 0x0C)}),
         "recursion limit exceeded"},
        {"100 nested unknown groups inside a part",
         concat({hex("12 C8 01"), Bytes(100, 0x5B), Bytes(100, 0x5C)}), "recursion limit exceeded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = HandshakeMessage::decode(c.input);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().to_string(), c.error);
    }
}

TEST(CertDetailsDecode, KeepsIntegerWidthsAndChecksWireTypes) {
    auto details = CertDetails::decode(
        hex("08 8580808010  10 00  1A 02 AABB  20 FFFFFFFFFFFFFFFFFF01  78 05  28 2A"));
    ASSERT_TRUE(details);
    EXPECT_EQ(details->serial, 5u);  // 2^32 + 5 keeps its low 32 bits
    EXPECT_EQ(details->issuer_serial, 0u);
    EXPECT_EQ(details->key, hex("AABB"));
    EXPECT_EQ(details->valid_from, 0xFFFFFFFFFFFFFFFFu);
    EXPECT_EQ(details->valid_until, 42u);

    auto empty = CertDetails::decode({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, CertDetails{});

    auto key_as_varint = CertDetails::decode(hex("18 01"));
    ASSERT_FALSE(key_as_varint);
    EXPECT_EQ(key_as_varint.error().to_string(),
              "wire type mismatch on field 3: expected 2, got 0");
    EXPECT_EQ(key_as_varint.error(), (DecodeError{DecodeError::WireTypeMismatch{3, 2, 0}}));
}

TEST(CertDetailsEncode, WritesPresentFieldsOnly) {
    const CertDetails details{
        .serial = 1, .issuer_serial = 0, .key = Bytes{0xAA}, .valid_from = std::uint64_t{1} << 32};
    const Bytes encoded = hex("08 01 10 00 1A 01 AA 20 8080808010");
    EXPECT_EQ(encode(details), encoded);
    EXPECT_EQ(CertDetails::decode(encoded), details);
    EXPECT_TRUE(encode(CertDetails{}).empty());
}

TEST(CertChainDecode, MergesRepeatedCertificatesAndRequiresLengthDelimited) {
    auto chain = CertChain::decode(hex("0A 03 0A 01 01  12 00  0A 03 12 01 02  18 07"));
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->intermediate, (ChainCert{Bytes{1}, Bytes{2}}));
    EXPECT_EQ(chain->leaf, ChainCert{});
    EXPECT_EQ(CertChain::decode(encode(*chain)), *chain);

    auto leaf_as_varint = CertChain::decode(hex("10 01"));
    ASSERT_FALSE(leaf_as_varint);
    EXPECT_EQ(leaf_as_varint.error().to_string(),
              "wire type mismatch on field 2: expected 2, got 0");
}

}  // namespace
}  // namespace corvana_noise
