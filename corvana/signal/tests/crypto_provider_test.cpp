#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_signal/crypto/provider.hpp"
#include "test_bytes.hpp"

namespace corvana_signal::crypto {
namespace {

using test::hex;
using test::hex_vector;

// Published AES-256-GCM test vectors with a 96-bit nonce.
struct GcmCase {
    std::string_view name;
    std::string_view key;
    std::string_view nonce;
    std::string_view associated_data;
    std::string_view plaintext;
    std::string_view sealed;  // ciphertext || tag
};

const GcmCase gcm_cases[] = {
    {"empty message, zero key", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"60 bytes with associated data",
     "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(DefaultCryptoProvider, GcmKnownAnswersOneShotAndInPlace) {
    const auto& provider = active_provider();
    for (const auto& c : gcm_cases) {
        SCOPED_TRACE(c.name);
        const auto key = hex<32>(c.key);
        const auto nonce = hex<12>(c.nonce);
        const auto aad = hex_vector(c.associated_data);
        const auto plaintext = hex_vector(c.plaintext);
        const auto sealed = hex_vector(c.sealed);

        std::vector<std::uint8_t> output = {0xAA};  // results are appended
        ASSERT_TRUE(provider.aes_256_gcm_encrypt(key, nonce, aad, plaintext, output));
        EXPECT_EQ(std::vector<std::uint8_t>(output.begin() + 1, output.end()), sealed);

        std::vector<std::uint8_t> opened = {0xBB};
        ASSERT_TRUE(provider.aes_256_gcm_decrypt(key, nonce, aad, sealed, opened));
        EXPECT_EQ(std::vector<std::uint8_t>(opened.begin() + 1, opened.end()), plaintext);

        auto cipher = provider.new_aes_256_gcm(key);
        ASSERT_TRUE(cipher);
        std::vector<std::uint8_t> buffer = plaintext;
        ASSERT_TRUE((*cipher)->encrypt_in_place(nonce, aad, buffer));
        EXPECT_EQ(buffer, sealed);
        ASSERT_TRUE((*cipher)->decrypt_in_place(nonce, aad, buffer));
        EXPECT_EQ(buffer, plaintext);
    }
}

TEST(DefaultCryptoProvider, OneCipherServesManyNonces) {
    const std::array<std::uint8_t, 32> key{1};
    auto cipher = active_provider().new_aes_256_gcm(key);
    ASSERT_TRUE(cipher);
    for (std::uint8_t n = 0; n < 3; ++n) {
        const std::array<std::uint8_t, 12> nonce{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, n};
        std::vector<std::uint8_t> buffer = {1, 2, 3};
        ASSERT_TRUE((*cipher)->encrypt_in_place(nonce, {}, buffer));
        std::vector<std::uint8_t> one_shot;
        ASSERT_TRUE(active_provider().aes_256_gcm_encrypt(
            key, nonce, {}, std::vector<std::uint8_t>{1, 2, 3}, one_shot));
        EXPECT_EQ(buffer, one_shot);
    }
}

TEST(DefaultCryptoProvider, GcmRefusesShortAndTamperedInput) {
    const auto& provider = active_provider();
    const std::array<std::uint8_t, 32> key{7};
    const std::array<std::uint8_t, 12> nonce{9};
    std::vector<std::uint8_t> sealed;
    ASSERT_TRUE(provider.aes_256_gcm_encrypt(key, nonce, {}, std::vector<std::uint8_t>{}, sealed));
    ASSERT_EQ(sealed.size(), 16u);

    std::vector<std::uint8_t> output = {5, 6};
    EXPECT_TRUE(provider.aes_256_gcm_decrypt(key, nonce, {}, sealed, output));  // just a tag
    EXPECT_EQ(output, (std::vector<std::uint8_t>{5, 6}));

    const std::vector<std::uint8_t> short_input(sealed.begin(), sealed.end() - 1);
    EXPECT_EQ(provider.aes_256_gcm_decrypt(key, nonce, {}, short_input, output).error(),
              ProviderError::BadInput);

    auto tampered = sealed;
    tampered[0] ^= 0x01;
    EXPECT_EQ(provider.aes_256_gcm_decrypt(key, nonce, {}, tampered, output).error(),
              ProviderError::AuthFailed);
    EXPECT_EQ(output, (std::vector<std::uint8_t>{5, 6}));  // cut back to its length before

    const std::array<std::uint8_t, 1> other_aad{1};
    EXPECT_EQ(provider.aes_256_gcm_decrypt(key, nonce, other_aad, sealed, output).error(),
              ProviderError::AuthFailed);

    auto cipher = provider.new_aes_256_gcm(key);
    ASSERT_TRUE(cipher);
    std::vector<std::uint8_t> buffer(15);
    EXPECT_EQ((*cipher)->decrypt_in_place(nonce, {}, buffer).error(), ProviderError::BadInput);
    buffer = tampered;
    EXPECT_EQ((*cipher)->decrypt_in_place(nonce, {}, buffer).error(), ProviderError::AuthFailed);
    buffer = sealed;
    EXPECT_TRUE((*cipher)->decrypt_in_place(nonce, {}, buffer));  // usable after a failure
    EXPECT_TRUE(buffer.empty());
}

TEST(DefaultCryptoProvider, X25519MatchesTheReferenceVectorAndClamps) {
    const auto alice = hex<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const auto bob_public =
        hex<32>("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const auto shared = hex<32>("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_EQ(active_provider().x25519(alice, bob_public), shared);

    auto unclamped = alice;
    unclamped[0] |= 0x07;
    unclamped[31] |= 0x80;
    EXPECT_EQ(active_provider().x25519(unclamped, bob_public), shared);
}

TEST(DefaultCryptoProvider, X25519HandsBackTheAllZeroSecretOfALowOrderPoint) {
    const auto alice = hex<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    EXPECT_EQ(active_provider().x25519(alice, std::array<std::uint8_t, 32>{}),
              (std::array<std::uint8_t, 32>{}));
}

TEST(ActiveProvider, StaysTheFirstProviderInstalled) {
    const CryptoProvider& first = active_provider();
    static const DefaultCryptoProvider late;
    EXPECT_FALSE(install_provider(late));
    EXPECT_EQ(&active_provider(), &first);
}

TEST(ProviderError, DisplayTexts) {
    EXPECT_EQ(fmt::format("{}", ProviderError::BadInput),
              "bad key/iv/nonce size or malformed input");
    EXPECT_EQ(fmt::format("{}", ProviderError::AuthFailed),
              "authentication tag verification failed");
    EXPECT_EQ(fmt::format("{}", ProviderError::BackendFailed), "provider backend reported failure");
}

TEST(ProviderError, DebugNamesAndNoSource) {
    struct Case {
        CryptoErrorKind kind;
        std::string_view debug;
    };
    const Case cases[] = {
        {CryptoErrorKind::BadInput, "BadInput"},
        {CryptoErrorKind::AuthFailed, "AuthFailed"},
        {CryptoErrorKind::BackendFailed, "BackendFailed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fmt::format("{:?}", c.kind), c.debug);
        EXPECT_FALSE(corvana_runtime::ErrorRef(c.kind).source());
    }
}

}  // namespace
}  // namespace corvana_signal::crypto
