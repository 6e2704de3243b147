#include "symmetric_state.hpp"

#include <optional>

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <gtest/gtest.h>

#include "corvana_signal/crypto/provider.hpp"
#include "corvana_signal/keys.hpp"
#include "test_support.hpp"

namespace corvana_noise::detail {
namespace {

using test::concat;
using test::text_bytes;

// RFC 5869 HKDF-SHA-256 from OpenSSL's own KDF: salt = chaining key, no info, 64 bytes.
Bytes reference_hkdf(const Key32& salt, std::span<const std::uint8_t> input) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    Bytes out(64);
    std::size_t length = out.size();
    const std::uint8_t empty = 0;
    EXPECT_EQ(EVP_PKEY_derive_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set1_hkdf_salt(ctx, salt.data(), static_cast<int>(salt.size())), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set1_hkdf_key(ctx, input.empty() ? &empty : input.data(),
                                         static_cast<int>(input.size())),
              1);
    EXPECT_EQ(EVP_PKEY_derive(ctx, out.data(), &length), 1);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

TEST(SymmetricState, PadsShortNamesAndHashesLongOnes) {
    const SymmetricState xx("Noise_XX_25519_AESGCM_SHA256");
    const Bytes padded = concat({text_bytes("Noise_XX_25519_AESGCM_SHA256"), Bytes(4, 0)});
    EXPECT_EQ(Bytes(xx.h.begin(), xx.h.end()), padded);
    EXPECT_EQ(xx.ck, xx.h);
    EXPECT_EQ(xx.k, xx.h);
    EXPECT_EQ(xx.n, 0u);

    const SymmetricState fallback("Noise_XXfallback_25519_AESGCM_SHA256");
    EXPECT_EQ(fallback.h, sha256({text_bytes("Noise_XXfallback_25519_AESGCM_SHA256")}));
}

TEST(SymmetricState, HkdfIsTheStandardConstructionKeyedWithTheChainingKey) {
    const Key32 chaining_key = sha256({text_bytes("chaining key")});
    for (const Bytes& input : {Bytes{}, Bytes(32, 0x42)}) {
        SCOPED_TRACE(input.size());
        auto [out1, out2] = hkdf(chaining_key, input);
        EXPECT_EQ(concat({out1, out2}), reference_hkdf(chaining_key, input));
    }
}

TEST(SymmetricState, MixKeyRekeysAndRestartsTheCounter) {
    const auto ours = corvana_signal::KeyPair::generate();
    const auto theirs = corvana_signal::KeyPair::generate();
    SymmetricState state("Noise_XX_25519_AESGCM_SHA256");
    state.n = 5;
    const Key32 old_ck = state.ck;
    ASSERT_TRUE(state.mix_key(ours.private_key.bytes(), theirs.public_key.bytes()));
    const auto shared = *ours.private_key.calculate_agreement(theirs.public_key);
    auto [ck, k] = hkdf(old_ck, shared);
    EXPECT_EQ(state.ck, ck);
    EXPECT_EQ(state.k, k);
    EXPECT_EQ(state.n, 0u);
}

TEST(SymmetricState, RefusesTheAllZeroSecretOfLowOrderKeys) {
    const auto ours = corvana_signal::KeyPair::generate();
    Key32 one{};
    one[0] = 1;
    for (const Key32& low_order : {Key32{}, one}) {
        SymmetricState state("Noise_XX_25519_AESGCM_SHA256");
        const Key32 before = state.ck;
        auto mixed = state.mix_key(ours.private_key.bytes(), low_order);
        ASSERT_FALSE(mixed);
        EXPECT_EQ(mixed.error().to_string(),
                  "Crypto operation failed: the active crypto provider failed the key agreement");
        EXPECT_EQ(state.ck, before);
    }
}

TEST(SymmetricState, EncryptAndDecryptUseTheCounterAndBindTheHash) {
    SymmetricState sender("Noise_XX_25519_AESGCM_SHA256");
    SymmetricState receiver("Noise_XX_25519_AESGCM_SHA256");
    for (int i = 0; i < 2; ++i) {
        auto sealed = sender.encrypt_and_hash(text_bytes("hello"));
        ASSERT_TRUE(sealed);
        EXPECT_EQ(sealed->size(), 5u + 16u);
        auto opened = receiver.decrypt_and_hash(*sealed);
        ASSERT_TRUE(opened);
        EXPECT_EQ(*opened, text_bytes("hello"));
        EXPECT_EQ(sender.h, receiver.h);
    }
    EXPECT_EQ(sender.n, 2u);

    SymmetricState other_hash("Noise_XX_25519_AESGCM_SHA256");
    other_hash.mix_hash(text_bytes("x"));
    SymmetricState fresh("Noise_XX_25519_AESGCM_SHA256");
    auto sealed = fresh.encrypt_and_hash(text_bytes("hello"));
    auto opened = other_hash.decrypt_and_hash(*sealed);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().to_string(), "AES-GCM decryption failed");
    EXPECT_EQ(other_hash.n, 1u);  // a failed open still used its nonce
}

TEST(SymmetricState, StopsBeforeTheNonceWouldRepeat) {
    SymmetricState state("Noise_XX_25519_AESGCM_SHA256");
    state.n = 0xFFFFFFFF;
    auto sealed = state.encrypt_and_hash(text_bytes("x"));
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error().to_string(),
              "counter exhausted: nonce would be reused after 2^32 messages");
    auto opened = state.decrypt_and_hash(Bytes(17, 0));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), CryptoError{CryptoError::CounterExhausted{}});
}

TEST(SymmetricState, SplitGivesTheFirstKeyToTheFirstCipher) {
    SymmetricState state("Noise_XX_25519_AESGCM_SHA256");
    auto ciphers = state.split();
    ASSERT_TRUE(ciphers);
    auto [k1, k2] = hkdf(state.ck, {});
    const std::array<std::uint8_t, 12> nonce{};
    Bytes buffer = text_bytes("frame");
    ASSERT_TRUE(ciphers->first->encrypt_in_place(nonce, {}, buffer));
    Bytes expected;
    ASSERT_TRUE(corvana_signal::crypto::active_provider().aes_256_gcm_encrypt(
        k1, nonce, {}, text_bytes("frame"), expected));
    EXPECT_EQ(buffer, expected);
    buffer = text_bytes("frame");
    ASSERT_TRUE(ciphers->second->encrypt_in_place(nonce, {}, buffer));
    expected.clear();
    ASSERT_TRUE(corvana_signal::crypto::active_provider().aes_256_gcm_encrypt(
        k2, nonce, {}, text_bytes("frame"), expected));
    EXPECT_EQ(buffer, expected);
}

TEST(CryptoError, DisplayTexts) {
    struct Case {
        CryptoError error;
        std::string text;
        std::string debug;
        std::optional<CryptoFailureKind> source;  // the provider's kind, for seal and open
    };
    const Case cases[] = {
        {{CryptoError::InvalidPatternLength{32, 31}},
         "invalid pattern length: expected 32, got 31",
         "InvalidPatternLength { expected: 32, got: 31 }", std::nullopt},
        {{CryptoError::Encrypt{CryptoFailureKind::BackendFailed}}, "AES-GCM encryption failed",
         "Encrypt(BackendFailed)", CryptoFailureKind::BackendFailed},
        {{CryptoError::Decrypt{CryptoFailureKind::AuthFailed}}, "AES-GCM decryption failed",
         "Decrypt(AuthFailed)", CryptoFailureKind::AuthFailed},
        {{CryptoError::CiphertextTooShort{}}, "ciphertext too short to contain authentication tag",
         "CiphertextTooShort", std::nullopt},
        {{CryptoError::HkdfExpandFailed{}}, "HKDF expansion failed", "HkdfExpandFailed",
         std::nullopt},
        {{CryptoError::InvalidKeyLength{"send key", 32, 16}},
         "invalid key length for send key: expected 32, got 16",
         R"(InvalidKeyLength { name: "send key", expected: 32, got: 16 })", std::nullopt},
        {{CryptoError::CounterExhausted{}},
         "counter exhausted: nonce would be reused after 2^32 messages", "CounterExhausted",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
        EXPECT_EQ(fmt::format("{:?}", c.error), c.debug);
        const auto source = c.error.source();
        ASSERT_EQ(source.has_value(), c.source.has_value());
        if (source) {
            ASSERT_NE(source->get<CryptoFailureKind>(), nullptr);
            EXPECT_EQ(*source->get<CryptoFailureKind>(), *c.source);
        }
    }
}

}  // namespace
}  // namespace corvana_noise::detail
