// Records of the schema that other layers decode straight from bytes: the certificate chain,
// pre-keys, device identities and business name certificates.

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "corvana_proto/schema/business_name.hpp"
#include "corvana_proto/schema/device_identity.hpp"
#include "corvana_proto/schema/handshake.hpp"
#include "corvana_proto/schema/prekey.hpp"
#include "entry_points.hpp"

namespace corvana_proto {
namespace {

using test_support::bytes;
using test_support::Bytes;
using test_support::decode;
using test_support::decode_error;
using test_support::encode;
using test_support::ErrorCase;
using test_support::expect_decode_errors;
using test_support::operator+;

Bytes copy(std::optional<std::span<const std::uint8_t>> range) {
    return Bytes(range->begin(), range->end());
}

// ---------------------------------------------------------------------------------------------
// Certificate chain

TEST(CertChainRecord, EmptyAndTruncatedAndMergedCertificates) {
    const CertChain empty = decode<CertChain>({});
    EXPECT_FALSE(empty.intermediate);
    EXPECT_FALSE(empty.leaf);

    // Field 2 is the leaf; its body claims three bytes and holds two.
    EXPECT_EQ(decode_error<CertChain>(bytes({0x12, 0x03, 0x0A, 0x01})), "unexpected end of buffer");

    // A second leaf merges: details replaced, signature kept.
    const CertChain chain = decode<CertChain>(
        bytes({0x12, 0x06, 0x0A, 0x01, 0x01, 0x12, 0x01, 0x09, 0x12, 0x03, 0x0A, 0x01, 0x02}));
    ASSERT_TRUE(chain.leaf);
    EXPECT_EQ(chain.leaf->details, Bytes{0x02});
    EXPECT_EQ(chain.leaf->signature, Bytes{0x09});
    EXPECT_FALSE(chain.intermediate);
}

// ---------------------------------------------------------------------------------------------
// Pre-keys

TEST(PreKeyRecordCodec, GoldenEncodings) {
    struct Case {
        std::string_view name;
        PreKeyRecord record;
        Bytes expected;
    };
    const Case cases[] = {
        {"id 0 takes two bytes", PreKeyRecord{.id = 0}, bytes({0x08, 0x00})},
        {"id 300", PreKeyRecord{.id = 300}, bytes({0x08, 0xAC, 0x02})},
        {"largest id, zero-extended", PreKeyRecord{.id = 0xFFFFFFFF},
         bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
        {"nothing present", PreKeyRecord{}, Bytes{}},
        {"absent keys are not written", PreKeyRecord{.id = 7, .private_key = Bytes{0xAA}},
         bytes({0x08, 0x07, 0x1A, 0x01, 0xAA})},
        {"present empty key is written", PreKeyRecord{.public_key = Bytes{}}, bytes({0x12, 0x00})},
        {"field order",
         PreKeyRecord{.id = 1, .public_key = Bytes{0x05, 0x01}, .private_key = Bytes{0x02}},
         bytes({0x08, 0x01, 0x12, 0x02, 0x05, 0x01, 0x1A, 0x01, 0x02})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes encoded = encode(c.record);
        EXPECT_EQ(encoded, c.expected);
        EXPECT_EQ(encoded.capacity(), encoded.size());
        EXPECT_EQ(decode<PreKeyRecord>(encoded), c.record);
    }
}

TEST(PreKeyRecordCodec, RealKeysRoundTrip) {
    PreKeyRecord record{
        .id = 16'777'215, .public_key = Bytes(33, 0x11), .private_key = Bytes(32, 0x22)};
    record.public_key->front() = 5;
    const Bytes encoded = encode(record);
    EXPECT_EQ(encoded.size(), 5u + 35u + 34u);
    EXPECT_EQ(decode<PreKeyRecord>(encoded), record);
}

TEST(PreKeyRecordCodec, Decoding) {
    EXPECT_EQ(decode<PreKeyRecord>({}), PreKeyRecord{});
    EXPECT_EQ(decode_error<PreKeyRecord>(bytes({0x0A, 0x01, 0x00})),
              "wire type mismatch on field 1: expected 0, got 2");
    // The low 32 bits of a longer varint; an undeclared field is skipped and not kept.
    const PreKeyRecord record =
        decode<PreKeyRecord>(bytes({0x08, 0x85, 0x80, 0x80, 0x80, 0x10, 0x20, 0x01}));
    EXPECT_EQ(record, PreKeyRecord{.id = 5});
    EXPECT_EQ(encode(record), bytes({0x08, 0x05}));
    // Key lengths are the key store's concern, not the decoder's.
    EXPECT_EQ(decode<PreKeyRecord>(bytes({0x12, 0x01, 0x07})).public_key, Bytes{0x07});
}

// ---------------------------------------------------------------------------------------------
// Device identity

TEST(DeviceIdentityRecords, UndeclaredIdentityTypesAreDropped) {
    // 3 alone is dropped, 2 is kept, 3 after 1 leaves 1.
    const Bytes type_3 = bytes({0x03}), type_2 = bytes({0x02}), type_1_then_3 = bytes({0x01, 0x03});
    auto field = [](std::uint8_t tag, const Bytes& values) {
        Bytes out;
        for (std::uint8_t v : values) out = out + Bytes{tag, v};
        return out;
    };
    EXPECT_FALSE(decode<ADVSignedDeviceIdentityHmac>(field(0x18, type_3)).account_type);
    EXPECT_EQ(decode<ADVSignedDeviceIdentityHmac>(field(0x18, type_2)).account_type,
              ADVIdentityType::TYPE_2);
    EXPECT_EQ(decode<ADVSignedDeviceIdentityHmac>(field(0x18, type_1_then_3)).account_type,
              ADVIdentityType::HOSTED);

    EXPECT_FALSE(decode<ADVDeviceIdentity>(field(0x20, type_3)).account_type);
    EXPECT_EQ(decode<ADVDeviceIdentity>(field(0x28, type_1_then_3)).device_type,
              ADVIdentityType::HOSTED);
    EXPECT_EQ(decode<ADVKeyIndexList>(field(0x28, type_2)).account_type, ADVIdentityType::TYPE_2);
    // A negative number is as undeclared as 3.
    EXPECT_FALSE(decode<ADVKeyIndexList>(
                     bytes({0x28, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}))
                     .account_type);
}

TEST(DeviceIdentityRecords, DeviceIdentityWithoutKeyIndex) {
    const Bytes input = bytes({0x08, 0x07, 0x10, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x28, 0x01});
    const ADVDeviceIdentity identity = decode<ADVDeviceIdentity>(input);
    EXPECT_EQ(identity, (ADVDeviceIdentity{.raw_id = 7,
                                           .timestamp = std::uint64_t{1} << 35,
                                           .device_type = ADVIdentityType::HOSTED}));
    EXPECT_FALSE(identity.key_index);

    auto view = ADVDeviceIdentity::decode_view(input, 100);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->raw_id, identity.raw_id);
    EXPECT_EQ(view->timestamp, identity.timestamp);
    EXPECT_FALSE(view->key_index);
    EXPECT_FALSE(view->account_type);
    EXPECT_EQ(view->device_type, identity.device_type);
}

TEST(DeviceIdentityRecords, ValidIndexesPackedAndUnpacked) {
    const ADVKeyIndexList list =
        decode<ADVKeyIndexList>(bytes({0x22, 0x03, 0x01, 0x02, 0x03, 0x20, 0x04, 0x18, 0x02}));
    EXPECT_EQ(list.valid_indexes, (std::vector<std::uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(list.current_index, 2u);
    // Written back as one packed run.
    EXPECT_EQ(encode(list), bytes({0x18, 0x02, 0x22, 0x04, 0x01, 0x02, 0x03, 0x04}));

    EXPECT_EQ(decode_error<ADVKeyIndexList>(bytes({0x25, 0x01, 0x00, 0x00, 0x00})),
              "wire type mismatch on field 4: expected 2, got 5");
    EXPECT_EQ(decode_error<ADVKeyIndexList>(bytes({0x22, 0x03, 0x01, 0x02})),
              "unexpected end of buffer");
}

TEST(DeviceIdentityRecords, PairSuccessClientProps) {
    EXPECT_EQ(decode<PairSuccessClientProps>(bytes({0x08, 0x02})).lid_migrated, true);
    EXPECT_EQ(decode<PairSuccessClientProps>(bytes({0x08, 0x00})).lid_migrated, false);
    const PairSuccessClientProps rest =
        decode<PairSuccessClientProps>(bytes({0x10, 0x01, 0x20, 0x00, 0x2A, 0x01, 0x09}));
    EXPECT_FALSE(rest.lid_migrated);
    EXPECT_EQ(rest.prop_2, true);
    EXPECT_EQ(rest.prop_4, false);
    EXPECT_EQ(rest.prop_5, Bytes{0x09});
}

TEST(DeviceIdentityRecords, SignedIdentityEncoding) {
    const ADVSignedDeviceIdentity identity{.details = Bytes{0x08, 0x01},
                                           .account_signature_key = Bytes(32, 0xA0),
                                           .account_signature = Bytes{}};
    const Bytes encoded = encode(identity);
    EXPECT_EQ(encoded,
              bytes({0x0A, 0x02, 0x08, 0x01, 0x12, 0x20}) + Bytes(32, 0xA0) + bytes({0x1A, 0x00}));
    EXPECT_EQ(encoded.capacity(), encoded.size());
    const ADVSignedDeviceIdentity back = decode<ADVSignedDeviceIdentity>(encoded);
    EXPECT_EQ(back, identity);
    EXPECT_FALSE(back.device_signature);

    // Unknown field 9 is skipped and gone after re-encoding.
    const Bytes with_unknown = bytes({0x4A, 0x02, 0x01, 0x02}) + encoded + bytes({0x48, 0x05});
    EXPECT_EQ(encode(decode<ADVSignedDeviceIdentity>(with_unknown)), encoded);
    auto view = ADVSignedDeviceIdentity::decode_view(with_unknown, 100);
    ASSERT_TRUE(view);
    EXPECT_EQ(copy(view->details), *identity.details);
    EXPECT_EQ(copy(view->account_signature_key), *identity.account_signature_key);
    ASSERT_TRUE(view->account_signature);
    EXPECT_TRUE(view->account_signature->empty());
    EXPECT_FALSE(view->device_signature);
    // The view points into the input it was given.
    EXPECT_EQ(view->details->data(), with_unknown.data() + 6);
}

TEST(DeviceIdentityRecords, OwnedAndViewDecodersAgree) {
    const Bytes inputs[] = {
        {},
        bytes({0x0A, 0x01, 0x01, 0x0A, 0x02, 0x03, 0x04, 0x22, 0x01, 0x05}),  // last details wins
        bytes({0x4B, 0x50, 0x01, 0x4C, 0x1A, 0x00}),  // an unknown group skipped
        bytes({0x08, 0x01}),                          // details as a varint
        bytes({0x12, 0x05, 0x01}),                    // cut short
        bytes({0x00}),                                // field number 0
        bytes({0x4B, 0x54}),                          // group closed by another number
        bytes({0x1E}),                                // wire type 6
    };
    for (const Bytes& input : inputs) {
        SCOPED_TRACE(testing::PrintToString(input));
        auto owned = ADVSignedDeviceIdentity::decode(input);
        auto view = ADVSignedDeviceIdentity::decode_view(input, 100);
        ASSERT_EQ(owned.has_value(), view.has_value());
        if (!owned) {
            EXPECT_EQ(owned.error().to_string(), view.error().to_string());
            continue;
        }
        auto same = [](const std::optional<Bytes>& a, const auto& b) {
            return a.has_value() == b.has_value() && (!a || *a == copy(b));
        };
        EXPECT_TRUE(same(owned->details, view->details));
        EXPECT_TRUE(same(owned->account_signature_key, view->account_signature_key));
        EXPECT_TRUE(same(owned->account_signature, view->account_signature));
        EXPECT_TRUE(same(owned->device_signature, view->device_signature));
    }
}

TEST(DeviceIdentityRecords, ViewTakesItsRecursionBudget) {
    // An unknown group holding another group needs two levels.
    const Bytes input = bytes({0x4B, 0x53, 0x54, 0x4C, 0x08, 0x01});
    EXPECT_TRUE(ADVDeviceIdentity::decode_view(input, 2));
    auto refused = ADVDeviceIdentity::decode_view(input, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "recursion limit exceeded");
    EXPECT_EQ(decode<ADVDeviceIdentity>(input).raw_id, 1u);
}

TEST(DeviceIdentityRecords, SignedKeyIndexListRoundTrip) {
    const ADVSignedKeyIndexList list{.details = Bytes{0x08, 0x01},
                                     .account_signature = Bytes(64, 0x01),
                                     .account_signature_key = Bytes(32, 0x02)};
    EXPECT_EQ(decode<ADVSignedKeyIndexList>(encode(list)), list);
    const ADVKeyIndexList details = decode<ADVKeyIndexList>(*list.details);
    EXPECT_EQ(details, ADVKeyIndexList{.raw_id = 1});
}

// ---------------------------------------------------------------------------------------------
// Business name certificates

TEST(BusinessNameRecords, CertificateAndDetails) {
    const BusinessNameCertificate empty = decode<BusinessNameCertificate>({});
    EXPECT_EQ(empty, BusinessNameCertificate{});

    const Bytes details = bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,
                                 0x12, 0x02, 'C',  'A',  0x22, 0x03, 'S',  'h',  'o',  0x50, 0x09});
    const Bytes certificate = bytes({0x0A, static_cast<int>(details.size())}) + details +
                              bytes({0x12, 0x01, 0x01, 0x1A, 0x01, 0x02});
    const BusinessNameCertificate cert = decode<BusinessNameCertificate>(certificate);
    ASSERT_TRUE(cert.details);
    EXPECT_EQ(cert.signature, Bytes{0x01});
    EXPECT_EQ(cert.second_signature, Bytes{0x02});
    const BusinessNameDetails d = decode<BusinessNameDetails>(*cert.details);
    ASSERT_TRUE(d.serial);
    EXPECT_EQ(std::to_string(*d.serial), "18446744073709551615");
    EXPECT_EQ(d.issuer, "CA");
    EXPECT_EQ(d.verified_name, "Sho");
    EXPECT_EQ(d.aux_value, 9u);
    EXPECT_TRUE(d.entries.empty());
    EXPECT_EQ(encode(d), details);
}

TEST(BusinessNameRecords, FieldThreeIsSkippedWhateverItsWireType) {
    const Bytes field_3[] = {
        bytes({0x18, 0x96, 0x01}),       bytes({0x19, 1, 2, 3, 4, 5, 6, 7, 8}),
        bytes({0x1A, 0x02, 0xC3, 0x28}),  // not valid text, and not read as text
        bytes({0x1B, 0x08, 0x01, 0x1C}), bytes({0x1D, 1, 2, 3, 4}),
    };
    for (const Bytes& skipped : field_3) {
        SCOPED_TRACE(testing::PrintToString(skipped));
        const BusinessNameDetails d =
            decode<BusinessNameDetails>(skipped + bytes({0x22, 0x01, 'x'}));
        EXPECT_EQ(d, BusinessNameDetails{.verified_name = "x"});
    }
}

TEST(BusinessNameRecords, Entries) {
    // An entry with no fields is still an entry.
    const Bytes input = bytes({0x42, 0x00, 0x42, 0x06, 0x0A, 0x01, 'a', 0x1A, 0x01, 'c'});
    const BusinessNameDetails d = decode<BusinessNameDetails>(input);
    ASSERT_EQ(d.entries.size(), 2u);
    EXPECT_EQ(d.entries[0], BusinessNameEntry{});
    EXPECT_EQ(d.entries[1], (BusinessNameEntry{.text_1 = "a", .text_3 = "c"}));
    EXPECT_EQ(encode(d), input);
}

TEST(BusinessNameRecords, DecodeFailures) {
    const ErrorCase cases[] = {
        {"verified name not UTF-8", bytes({0x22, 0x02, 0xC3, 0x28}),
         "invalid UTF-8 in string field"},
        {"entry text not UTF-8", bytes({0x42, 0x04, 0x12, 0x02, 0xC3, 0x28}),
         "invalid UTF-8 in string field"},
        {"entry length of 2^31", bytes({0x42, 0x80, 0x80, 0x80, 0x80, 0x08}),
         "message length exceeds the size limit (2 GiB protobuf maximum, or a configured "
         "DecodeOptions limit)"},
        {"entry field past the entry's end", bytes({0x42, 0x02, 0x0A, 0x02, 'a', 'b'}),
         "unexpected end of buffer"},
        {"serial as bytes", bytes({0x0A, 0x00}),
         "wire type mismatch on field 1: expected 0, got 2"},
    };
    expect_decode_errors<BusinessNameDetails>(cases);
}

TEST(BusinessNameRecords, EntriesShareTheElementAllowance) {
    // Empty entries cost two bytes of input each but a whole record of memory; enough of them
    // exhaust the 32 MiB allowance.
    const std::size_t count = element_memory_allowance / sizeof(BusinessNameEntry) + 1;
    Bytes input;
    input.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        input.push_back(0x42);
        input.push_back(0x00);
    }
    EXPECT_EQ(decode_error<BusinessNameDetails>(input), "element memory limit exceeded");
    input.resize(input.size() - 2);
    EXPECT_EQ(decode<BusinessNameDetails>(input).entries.size(), count - 1);
}

}  // namespace
}  // namespace corvana_proto
