#include "corvana_noise/cert.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "corvana_signal/rng.hpp"
#include "corvana_signal/xeddsa.hpp"
#include "mivo_test_service/test_cert_authority.hpp"
#include "test_support.hpp"

namespace corvana_noise::cert {
namespace {

using corvana_signal::KeyPair;
using mivo_test_service::ChainSpec;
using mivo_test_service::SignatureForm;
using mivo_test_service::TestCertAuthority;
using test::hex;

class VerifyChain : public ::testing::Test {
  protected:
    std::expected<ServerCertInfo, HandshakeError> verify(const ChainSpec& spec) const {
        return verify_chain(ca.issue(spec), server.public_key.bytes(), ca.root_key());
    }

    TestCertAuthority ca;
    KeyPair server = KeyPair::generate();
    ChainSpec valid = ca.valid_chain(server.public_key);
};

TEST_F(VerifyChain, ReturnsTheKeysAndValidityOfAValidChain) {
    auto info = verify(valid);
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_EQ(info->intermediate_key, ca.intermediate_keys().public_key);
    EXPECT_EQ(info->leaf_key, server.public_key);
    EXPECT_EQ(info->intermediate_valid_from, *valid.intermediate.details.valid_from);
    EXPECT_EQ(info->intermediate_valid_until, *valid.intermediate.details.valid_until);
    EXPECT_EQ(info->leaf_valid_from, *valid.leaf.details.valid_from);
    EXPECT_EQ(info->leaf_valid_until, *valid.leaf.details.valid_until);
}

TEST_F(VerifyChain, AcceptsChainsThatBendNoRule) {
    struct Case {
        std::string name;
        std::function<void(ChainSpec&)> change;
    };
    const Case cases[] = {
        {"serials absent on both sides",
         [](ChainSpec& s) {
             s.intermediate.details.serial.reset();
             s.leaf.details.issuer_serial.reset();
         }},
        {"intermediate issuer serial written as 0",
         [](ChainSpec& s) { s.intermediate.details.issuer_serial = 0; }},
        {"unknown fields in the signed details (verified as received, not re-encoded)",
         [](ChainSpec& s) {
             s.intermediate.trailing_details = hex("78 01 82 01 02 AB CD");
             s.leaf.trailing_details = hex("F8 07 2A");
         }},
        {"validity far in the past: not compared with the clock",
         [](ChainSpec& s) { s.leaf.details.valid_until = 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChainSpec spec = valid;
        c.change(spec);
        auto info = verify(spec);
        EXPECT_TRUE(info) << info.error().to_string();
    }
}

TEST_F(VerifyChain, ReportsAbsentValidityAsZero) {
    ChainSpec spec = valid;
    spec.intermediate.details.valid_from.reset();
    spec.intermediate.details.valid_until.reset();
    spec.leaf.details.valid_from.reset();
    auto info = verify(spec);
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_EQ(info->intermediate_valid_from, 0u);
    EXPECT_EQ(info->intermediate_valid_until, 0u);
    EXPECT_EQ(info->leaf_valid_from, 0u);
    EXPECT_EQ(info->leaf_valid_until, *valid.leaf.details.valid_until);
}

TEST_F(VerifyChain, RefusesEachBrokenCheckWithItsText) {
    struct Case {
        std::string name;
        std::function<void(ChainSpec&)> change;
        std::string text;
    };
    const auto other_key = KeyPair::generate().public_key;
    const Case cases[] = {
        {"no intermediate", [](ChainSpec& s) { s.intermediate.present = false; },
         "Missing intermediate cert"},
        {"no leaf", [](ChainSpec& s) { s.leaf.present = false; }, "Missing leaf cert"},
        {"no intermediate details, checked before the incomplete leaf",
         [](ChainSpec& s) {
             s.intermediate.omit_details = true;
             s.leaf.omit_details = true;
             s.leaf.signature = SignatureForm::Missing;
         },
         "Missing intermediate details"},
        {"intermediate issued by someone",
         [](ChainSpec& s) { s.intermediate.details.issuer_serial = 3; },
         "Unexpected intermediate issuer serial: got 3, expected 0"},
        {"intermediate without key", [](ChainSpec& s) { s.intermediate.details.key.reset(); },
         "Intermediate details missing key"},
        {"intermediate with an empty key",
         [](ChainSpec& s) { s.intermediate.details.key = Bytes{}; },
         "Intermediate details missing key"},
        {"intermediate key of 31 bytes",
         [](ChainSpec& s) { s.intermediate.details.key->pop_back(); },
         "Intermediate details key is not 32 bytes"},
        {"intermediate unsigned",
         [](ChainSpec& s) { s.intermediate.signature = SignatureForm::Missing; },
         "Missing intermediate signature"},
        {"intermediate signature of 63 bytes",
         [](ChainSpec& s) { s.intermediate.signature = SignatureForm::Short; },
         "intermediate signature failed XEdDSA verify"},
        {"intermediate not signed by the root",
         [](ChainSpec& s) { s.intermediate.signature = SignatureForm::WrongSigner; },
         "intermediate signature failed XEdDSA verify"},
        {"no leaf details", [](ChainSpec& s) { s.leaf.omit_details = true; },
         "Missing leaf details"},
        {"leaf names another issuer",
         [](ChainSpec& s) {
             s.intermediate.details.serial = 6;
             s.leaf.details.issuer_serial = 5;
         },
         "Leaf issuer serial mismatch: got Some(5), expected Some(6)"},
        {"leaf names no issuer",
         [](ChainSpec& s) {
             s.intermediate.details.serial = 6;
             s.leaf.details.issuer_serial.reset();
         },
         "Leaf issuer serial mismatch: got None, expected Some(6)"},
        {"intermediate has no serial",
         [](ChainSpec& s) {
             s.intermediate.details.serial.reset();
             s.leaf.details.issuer_serial = 6;
         },
         "Leaf issuer serial mismatch: got Some(6), expected None"},
        {"leaf key one byte off, checked before the missing leaf signature",
         [](ChainSpec& s) {
             (*s.leaf.details.key)[31] ^= 0x01;
             s.leaf.signature = SignatureForm::Missing;
         },
         "Cert key does not match decrypted static key"},
        {"leaf without key", [](ChainSpec& s) { s.leaf.details.key.reset(); },
         "Cert key does not match decrypted static key"},
        {"leaf key of 33 bytes", [](ChainSpec& s) { s.leaf.details.key->push_back(0); },
         "Cert key does not match decrypted static key"},
        {"leaf unsigned", [](ChainSpec& s) { s.leaf.signature = SignatureForm::Missing; },
         "Missing leaf signature"},
        {"leaf signature of 63 bytes",
         [](ChainSpec& s) { s.leaf.signature = SignatureForm::Short; },
         "leaf signature failed XEdDSA verify"},
        {"leaf not signed by the intermediate",
         [](ChainSpec& s) { s.leaf.signature = SignatureForm::WrongSigner; },
         "leaf signature failed XEdDSA verify"},
        {"leaf checked against the key the intermediate names",
         [&](ChainSpec& s) {
             s.intermediate.details.key.emplace(other_key.bytes().begin(), other_key.bytes().end());
         },
         "leaf signature failed XEdDSA verify"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChainSpec spec = valid;
        c.change(spec);
        auto info = verify(spec);
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error(), HandshakeError{HandshakeError::CertVerification{c.text}});
        EXPECT_EQ(info.error().to_string(), "Server certificate verification failed: " + c.text);
    }
}

TEST_F(VerifyChain, ChecksAgainstTheRootKeyItIsGiven) {
    const TestCertAuthority other_ca;
    auto info = verify_chain(ca.issue(valid), server.public_key.bytes(), other_ca.root_key());
    ASSERT_FALSE(info);
    EXPECT_EQ(
        info.error().to_string(),
        "Server certificate verification failed: intermediate signature failed XEdDSA verify");
}

TEST_F(VerifyChain, ReportsUndecodableRecordsAsProtobufErrors) {
    struct Case {
        std::string name;
        std::function<Bytes()> payload;
        std::string text;
    };
    const Case cases[] = {
        {"chain", [] { return hex("0A"); }, "Protobuf decoding error: unexpected end of buffer"},
        {"intermediate details",
         [&] {
             ChainSpec spec = valid;
             spec.intermediate.raw_details = hex("18 01");
             return ca.issue(spec);
         },
         "Protobuf decoding error: wire type mismatch on field 3: expected 2, got 0"},
        {"leaf details",
         [&] {
             ChainSpec spec = valid;
             spec.leaf.raw_details = hex("08");
             return ca.issue(spec);
         },
         "Protobuf decoding error: unexpected end of buffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = verify_chain(c.payload(), server.public_key.bytes(), ca.root_key());
        ASSERT_FALSE(info);
        EXPECT_TRUE(std::holds_alternative<HandshakeError::ProtobufDecode>(info.error().kind));
        EXPECT_EQ(info.error().to_string(), c.text);
    }
}

TEST(VerifySignature, NeedsExactlyOneValidSignatureOf64Bytes) {
    const auto signer = KeyPair::generate();
    const Bytes details = hex("08 01");
    const auto signature =
        corvana_signal::xeddsa::sign(signer.private_key, details, corvana_signal::system_rng());
    const Bytes valid(signature.begin(), signature.end());
    Bytes long_signature = valid;
    long_signature.push_back(0);
    Bytes flipped = valid;
    flipped[5] ^= 0x10;

    EXPECT_TRUE(verify_signature("leaf", signer.public_key, details, valid));
    struct Case {
        std::string name;
        std::optional<Bytes> signature;
        std::string text;
    };
    const Case cases[] = {
        {"absent", std::nullopt, "Missing leaf signature"},
        {"65 bytes", long_signature, "leaf signature failed XEdDSA verify"},
        {"tampered", flipped, "leaf signature failed XEdDSA verify"},
        {"empty", Bytes{}, "leaf signature failed XEdDSA verify"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::span<const std::uint8_t>> view;
        if (c.signature) view = *c.signature;
        auto checked = verify_signature("leaf", signer.public_key, details, view);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), HandshakeError{HandshakeError::CertVerification{c.text}});
    }
}

}  // namespace
}  // namespace corvana_noise::cert
