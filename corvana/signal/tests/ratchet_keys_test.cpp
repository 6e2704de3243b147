#include "corvana_signal/protocol/ratchet/keys.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_signal/crypto/digest.hpp"
#include "corvana_signal/crypto/provider.hpp"
#include "peer/peer.hpp"
#include "test_bytes.hpp"

namespace {

using namespace corvana_signal;
using corvana_signal::test::hex;
using Bytes = std::vector<std::uint8_t>;

template <std::size_t N>
Bytes bytes_of(const std::array<std::uint8_t, N>& a) {
    return {a.begin(), a.end()};
}

std::array<std::uint8_t, 32> counting_key() {
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    return key;
}

// Frozen vectors, computed once from the public descriptions; the peer must give them too.
constexpr std::string_view seed_hex = "9b4c8120a4823a95f47cde17a244f4507244ee6e3957d1fab9fa29b44d3829b7";
constexpr std::string_view next_hex = "4304c22c84a53755ab08ead8d97a8d429be5efa480682d7ad1da27f73e1fbe1d";
constexpr std::string_view cipher_hex = "86268814b41f5fd154659f26873660e3dbc8b205155c3b59b8570b015d773c0c";
constexpr std::string_view mac_hex = "dea51fa5beca2618971c4292647b81e83f2b4edd03e0d292a87ec66e0163abdb";
constexpr std::string_view iv_hex = "21cfd5b9956a1631f6b7b5b5bdf7b791";
constexpr std::string_view root_hex = "103221fbfd8f25667269b641ec5e97d986e85e588ad12b4db8ef9796c6aab0c4";
constexpr std::string_view chain_hex = "64f32ddae97989e51fb865d7a15f5946b1cf11a8fb1e8a25c13a9cb8ddcb9e5a";

TEST(RatchetKeys, ChainStepMatchesTheFrozenVectorAndThePeer) {
    const ChainKey chain{SecretBytes<32>(counting_key()), 5};
    auto step = chain.step_with_message_keys();
    ASSERT_TRUE(step.has_value());
    const auto& [generator, next] = *step;
    const auto& seed = std::get<MessageKeyGenerator::Seed>(generator.form);
    EXPECT_EQ(test::to_hex(seed.seed.bytes), seed_hex);
    // The keys carry the index that was stepped, the next chain key one more.
    EXPECT_EQ(seed.counter, 5u);
    EXPECT_EQ(test::to_hex(next.key.bytes), next_hex);
    EXPECT_EQ(next.index, 6u);
    EXPECT_EQ(next, chain.next_chain_key());

    const auto theirs = peer::chain_step(counting_key());
    EXPECT_EQ(bytes_of(seed.seed.bytes), theirs.seed);
    EXPECT_EQ(bytes_of(next.key.bytes), theirs.next_chain_key);
}

TEST(RatchetKeys, MessageKeysMatchTheFrozenVectorAndThePeer) {
    const auto seed = hex<32>(seed_hex);
    const MessageKeyGenerator generator{MessageKeyGenerator::Seed{SecretBytes<32>(seed), 9}};
    const auto keys = generator.generate_keys();
    EXPECT_EQ(test::to_hex(keys.cipher_key.bytes), cipher_hex);
    EXPECT_EQ(test::to_hex(keys.mac_key.bytes), mac_hex);
    EXPECT_EQ(test::to_hex(keys.iv.bytes), iv_hex);
    EXPECT_EQ(keys.counter, 9u);

    const auto theirs = peer::message_keys(seed);
    EXPECT_EQ(bytes_of(keys.cipher_key.bytes), theirs.cipher_key);
    EXPECT_EQ(bytes_of(keys.mac_key.bytes), theirs.mac_key);
    EXPECT_EQ(bytes_of(keys.iv.bytes), theirs.iv);

    // No salt is the same as 32 zero bytes.
    const std::array<std::uint8_t, 32> zero{};
    EXPECT_EQ(MessageKeys::derive_keys(seed, std::span<const std::uint8_t>(zero), 9), keys);
    // Stored keys come back unchanged, without derivation.
    const MessageKeyGenerator stored{keys};
    EXPECT_EQ(stored.generate_keys(), keys);
    EXPECT_EQ(stored.counter(), 9u);
}

TEST(RatchetKeys, RootStepMatchesTheFrozenVectorAndThePeer) {
    // RFC 7748: Alice's private key with Bob's public key.
    const auto alice_private = hex<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const auto bob_public = hex<32>("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    std::array<std::uint8_t, 32> root_bytes{};
    root_bytes.fill(0x11);
    const RootKey root{SecretBytes<32>(root_bytes)};
    auto step = root.create_chain(PublicKey(bob_public), PrivateKey(alice_private));
    ASSERT_TRUE(step.has_value());
    EXPECT_EQ(test::to_hex(step->first.key.bytes), root_hex);
    EXPECT_EQ(test::to_hex(step->second.key.bytes), chain_hex);
    EXPECT_EQ(step->second.index, 0u);

    const auto theirs = peer::root_step(root_bytes, alice_private, bob_public);
    EXPECT_EQ(bytes_of(step->first.key.bytes), theirs.root_key);
    EXPECT_EQ(bytes_of(step->second.key.bytes), theirs.chain_key);
}

TEST(RatchetKeys, ChainIndexStopsAtU32Max) {
    const ChainKey almost{SecretBytes<32>(counting_key()), 4294967294u};
    auto step = almost.step_with_message_keys();
    ASSERT_TRUE(step.has_value());
    EXPECT_EQ(step->second.index, 4294967295u);

    auto last = step->second.step_with_message_keys();
    ASSERT_FALSE(last.has_value());
    EXPECT_EQ(last.error().to_string(),
              "invalid state for call to step_with_message_keys to succeed: chain key index "
              "overflow (u32::MAX)");
}

TEST(RatchetKeys, PeerHkdfAgreesWithTheLibraryOnEveryLength) {
    const auto ikm = counting_key();
    for (std::size_t length : {1u, 32u, 33u, 64u, 80u, 255u}) {
        SCOPED_TRACE(length);
        Bytes ours(length);
        const std::string_view info = "WhisperText";
        ASSERT_TRUE(corvana_signal::crypto::hkdf_sha256(
                        ikm, std::nullopt,
                        std::span(reinterpret_cast<const std::uint8_t*>(info.data()), info.size()),
                        ours)
                        .has_value());
        EXPECT_EQ(ours, peer::hkdf(ikm, std::nullopt, info, length));
    }
}

}  // namespace

namespace {

using corvana_signal::crypto::active_provider;
using corvana_signal::crypto::ProviderError;

TEST(ProviderCbc, AgreesWithThePeerAndRefusesBadInput) {
    const auto key = counting_key();
    std::array<std::uint8_t, 16> iv{};
    iv.fill(0x0F);
    for (std::size_t length : {0u, 15u, 16u, 32u, 100u}) {
        SCOPED_TRACE(length);
        const Bytes plaintext(length, 0x61);
        Bytes ours{0xAA};  // appended after what the output held
        ASSERT_TRUE(active_provider().aes_256_cbc_encrypt(key, iv, plaintext, ours).has_value());
        EXPECT_EQ(ours.size(), 1 + (length / 16 + 1) * 16);
        const Bytes ciphertext(ours.begin() + 1, ours.end());
        EXPECT_EQ(ciphertext, peer::cbc_encrypt(key, iv, plaintext));
        Bytes back;
        ASSERT_TRUE(active_provider().aes_256_cbc_decrypt(key, iv, ciphertext, back).has_value());
        EXPECT_EQ(back, plaintext);
    }

    Bytes untouched{1, 2, 3};
    EXPECT_EQ(active_provider().aes_256_cbc_decrypt(key, iv, Bytes(17, 0), untouched).error(),
              ProviderError::BadInput);
    EXPECT_EQ(untouched, (Bytes{1, 2, 3}));
    EXPECT_EQ(active_provider().aes_256_cbc_decrypt(key, iv, Bytes{}, untouched).error(),
              ProviderError::BadInput);
    // One block whose last plaintext byte is 0 or 17: bad padding.
    for (std::uint8_t last : {std::uint8_t{0}, std::uint8_t{17}}) {
        Bytes block(16, last);
        const auto raw = peer::cbc_encrypt(key, iv, block);  // block plus a padding block
        Bytes first(raw.begin(), raw.begin() + 16);
        Bytes out;
        EXPECT_EQ(active_provider().aes_256_cbc_decrypt(key, iv, first, out).error(),
                  ProviderError::BadInput);
    }
}

}  // namespace
