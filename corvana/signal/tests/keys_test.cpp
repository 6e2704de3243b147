#include <optional>

#include <sodium.h>

#include <gtest/gtest.h>

#include "corvana_signal/keys.hpp"
#include "corvana_signal/rng.hpp"
#include "test_bytes.hpp"

namespace corvana_signal {
namespace {

using test::hex;

// RFC 7748, section 6.1.
const auto alice_private =
    hex<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
const auto alice_public =
    hex<32>("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
const auto bob_private =
    hex<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
const auto bob_public = hex<32>("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
const auto alice_bob_shared =
    hex<32>("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");

TEST(PublicKeyDeserialize, AcceptsTypeByteAndKeyIgnoringTrailingBytes) {
    std::vector<std::uint8_t> bytes{0x05};
    bytes.insert(bytes.end(), alice_public.begin(), alice_public.end());
    bytes.push_back(0xEE);  // a 34th byte is ignored

    auto key = PublicKey::deserialize(bytes);
    ASSERT_TRUE(key.has_value()) << key.error().to_string();
    EXPECT_EQ(key->bytes(), alice_public);

    const auto serialized = key->serialize();
    EXPECT_TRUE(std::equal(serialized.begin(), serialized.end(), bytes.begin()));
}

TEST(PublicKeyDeserialize, Failures) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        KeyError error;
        std::string_view text;
    };
    std::vector<std::uint8_t> type7(33, 0x01);
    type7[0] = 0x07;
    std::vector<std::uint8_t> type_ab(33, 0x01);
    type_ab[0] = 0xAB;
    std::vector<std::uint8_t> short_djb(32, 0x01);
    short_djb[0] = 0x05;
    const Case cases[] = {
        {{}, {KeyError::NoKeyTypeIdentifier{}}, "no key type identifier"},
        {type7, {KeyError::BadKeyType{7}}, "bad key type <0x07>"},
        {type_ab, {KeyError::BadKeyType{0xAB}}, "bad key type <0xab>"},  // lower-case digits
        // The type is checked before the length.
        {{0x00}, {KeyError::BadKeyType{0}}, "bad key type <0x00>"},
        {short_djb,
         {KeyError::BadKeyLength{KeyType::Djb, 32}},
         "bad key length <32> for key with type <Djb>"},
        {{0x05},
         {KeyError::BadKeyLength{KeyType::Djb, 1}},
         "bad key length <1> for key with type <Djb>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto key = PublicKey::deserialize(c.bytes);
        ASSERT_FALSE(key.has_value());
        EXPECT_EQ(key.error(), c.error);
        EXPECT_EQ(key.error().to_string(), c.text);
        EXPECT_EQ(fmt::format("{}", key.error()), c.text);
    }
}

TEST(KeyError, TextsDebugFormsAndSources) {
    using crypto::ProviderError;
    struct Case {
        KeyError error;
        std::string_view text;
        std::string_view debug;
        std::optional<ProviderError> source;
    };
    const Case cases[] = {
        {{KeyError::NoKeyTypeIdentifier{}}, "no key type identifier", "NoKeyTypeIdentifier",
         std::nullopt},
        {{KeyError::BadKeyType{5}}, "bad key type <0x05>", "BadKeyType(5)", std::nullopt},
        {{KeyError::BadKeyLength{KeyType::Djb, 31}},
         "bad key length <31> for key with type <Djb>", "BadKeyLength(Djb, 31)", std::nullopt},
        // The provider's kind is reachable only as the source; the text stays the same.
        {{KeyError::AgreementFailed{ProviderError::BadInput}},
         "the active crypto provider failed the key agreement", "AgreementFailed(BadInput)",
         ProviderError::BadInput},
        {{KeyError::AgreementFailed{ProviderError::BackendFailed}},
         "the active crypto provider failed the key agreement", "AgreementFailed(BackendFailed)",
         ProviderError::BackendFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(c.error.to_string(), c.text);
        EXPECT_EQ(c.error.debug_string(), c.debug);
        EXPECT_EQ(fmt::format("{:?}", c.error), c.debug);
        const auto source = c.error.source();
        ASSERT_EQ(source.has_value(), c.source.has_value());
        if (source) {
            ASSERT_NE(source->get<ProviderError>(), nullptr);
            EXPECT_EQ(*source->get<ProviderError>(), *c.source);
        }
    }
    EXPECT_EQ(fmt::format("{}", KeyType::Djb), "Djb");
}

TEST(PublicKey, EqualityComparesAllBytes) {
    auto other = alice_public;
    other[31] ^= 0x01;
    EXPECT_EQ(PublicKey(alice_public), PublicKey(alice_public));
    EXPECT_NE(PublicKey(alice_public), PublicKey(other));
}

TEST(KeyPairGenerate, StoresClampedPrivateKeyAndItsX25519PublicKey) {
    std::array<std::uint8_t, 32> previous{};
    for (int i = 0; i < 32; ++i) {
        const auto pair = KeyPair::generate();
        const auto& priv = pair.private_key.bytes();
        EXPECT_EQ(priv[0] & 0x07, 0);
        EXPECT_EQ(priv[31] & 0xC0, 0x40);
        EXPECT_NE(priv, previous);
        previous = priv;

        std::array<std::uint8_t, 32> expected{};
        ASSERT_EQ(crypto_scalarmult_curve25519_base(expected.data(), priv.data()), 0);
        EXPECT_EQ(pair.public_key.bytes(), expected);
    }
}

TEST(KeyPairGenerate, ClampsTheRandomBytes) {
    // All-ones random bytes show every clamping rule at once.
    test::FixedRng ones({0xFF});
    const auto pair = KeyPair::generate(ones);
    auto expected = std::array<std::uint8_t, 32>{};
    expected.fill(0xFF);
    expected[0] = 0xF8;
    expected[31] = 0x7F;
    EXPECT_EQ(pair.private_key.bytes(), expected);

    test::FixedRng alice(std::vector<std::uint8_t>(alice_private.begin(), alice_private.end()));
    const auto alice_pair = KeyPair::generate(alice);
    EXPECT_EQ(alice_pair.private_key.bytes(), clamp(alice_private));
    EXPECT_EQ(alice_pair.public_key.bytes(), alice_public);
}

TEST(PrivateKey, PublicKeyMatchesRfc7748) {
    EXPECT_EQ(PrivateKey(alice_private).public_key().bytes(), alice_public);
    EXPECT_EQ(PrivateKey(bob_private).public_key().bytes(), bob_public);
}

TEST(PrivateKeyAgreement, MatchesRfc7748FromBothSides) {
    auto from_alice = PrivateKey(alice_private).calculate_agreement(PublicKey(bob_public));
    auto from_bob = PrivateKey(bob_private).calculate_agreement(PublicKey(alice_public));
    ASSERT_TRUE(from_alice.has_value());
    ASSERT_TRUE(from_bob.has_value());
    EXPECT_EQ(*from_alice, alice_bob_shared);
    EXPECT_EQ(*from_bob, alice_bob_shared);
}

TEST(PrivateKeyAgreement, GeneratedPairsAgree) {
    for (int i = 0; i < 8; ++i) {
        const auto a = KeyPair::generate();
        const auto b = KeyPair::generate();
        auto ab = a.private_key.calculate_agreement(b.public_key);
        auto ba = b.private_key.calculate_agreement(a.public_key);
        ASSERT_TRUE(ab.has_value());
        ASSERT_TRUE(ba.has_value());
        EXPECT_EQ(*ab, *ba);
    }
}

TEST(PrivateKeyAgreement, SmallOrderPointGivesZeroSecretNotAnError) {
    const std::array<std::uint8_t, 32> zero{};
    auto one = std::array<std::uint8_t, 32>{};
    one[0] = 1;
    for (const auto& u : {zero, one}) {
        auto secret = PrivateKey(alice_private).calculate_agreement(PublicKey(u));
        ASSERT_TRUE(secret.has_value());
        EXPECT_EQ(*secret, zero);
    }
}

}  // namespace
}  // namespace corvana_signal
