#include "corvana_signal/protocol/ratchet/ratchet.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "corvana_signal/crypto/provider.hpp"
#include "corvana_signal/protocol/protocol.hpp"
#include "corvana_signal/rng.hpp"
#include "peer/peer.hpp"

namespace {

using namespace corvana_signal;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// A peer-side key pair: a random clamped scalar and its base-point multiple.
struct PeerKeys {
    peer::Key32 private_key;
    peer::Key32 public_key;
};

PeerKeys peer_keys() {
    const auto pair = KeyPair::generate();  // only as a source of random bytes
    PeerKeys keys{pair.private_key.bytes(), {}};
    keys.public_key = peer::x25519_base(keys.private_key);
    return keys;
}

// The message keys of index 0 of a chain, with the peer's derivations.
peer::MessageKeys peer_first_keys(std::span<const std::uint8_t> chain_key) {
    return peer::message_keys(peer::chain_step(chain_key).seed);
}

class X3dh : public ::testing::TestWithParam<bool> {};

// The library starts the session; the peer answers as the responder and reads the first message.
TEST_P(X3dh, LibraryInitiatesPeerResponds) {
    const bool with_one_time = GetParam();
    const auto alice_identity = KeyPair::generate();
    const auto base = KeyPair::generate();
    const auto bob_identity = peer_keys();
    const auto bob_signed = peer_keys();
    const auto bob_one_time = peer_keys();

    ratchet::AliceParameters parameters{
        alice_identity, base, PublicKey(bob_identity.public_key), PublicKey(bob_signed.public_key),
        with_one_time ? std::optional(PublicKey(bob_one_time.public_key)) : std::nullopt,
        PublicKey(bob_signed.public_key)};
    auto alice = ratchet::initialize_alice_session(parameters, system_rng());
    ASSERT_TRUE(alice.has_value());

    const auto bob = peer::x3dh_bob(bob_identity.private_key, bob_signed.private_key,
                                    with_one_time ? std::optional(bob_one_time.private_key) : std::nullopt,
                                    alice_identity.public_key.bytes(), base.public_key.bytes());
    // The receiving chain on the signed pre-key carries the X3DH chain key.
    auto receiving = alice->get_receiver_chain_key(PublicKey(bob_signed.public_key));
    ASSERT_TRUE(receiving.has_value() && receiving->has_value());
    EXPECT_EQ(bytes_of(std::get<ChainKey>(**receiving).key.bytes), bob.chain_key);

    // First message: the library encrypts with its sending chain, the peer ratchets and reads it.
    auto chain = alice->sender_chain_key();
    ASSERT_TRUE(chain.has_value());
    auto step = chain->step_with_message_keys();
    ASSERT_TRUE(step.has_value());
    const auto keys = step->first.generate_keys();
    const Bytes plaintext{'h', 'e', 'l', 'l', 'o'};
    Bytes ciphertext;
    ASSERT_TRUE(crypto::active_provider()
                    .aes_256_cbc_encrypt(keys.cipher_key.bytes, keys.iv.bytes, plaintext, ciphertext)
                    .has_value());
    auto sending_key = alice->sender_ratchet_key();
    ASSERT_TRUE(sending_key.has_value());
    auto message = SignalMessage::create(3, keys.mac_key.bytes, *sending_key, 0, 0, ciphertext,
                                         alice_identity.public_key, PublicKey(bob_identity.public_key));
    ASSERT_TRUE(message.has_value());

    const auto parsed = peer::parse_signal_message(message->serialized());
    ASSERT_TRUE(parsed.has_value());
    const auto step_keys = peer::root_step(bob.root_key, bob_signed.private_key, parsed->ratchet_key);
    const auto peer_keys_0 = peer_first_keys(step_keys.chain_key);
    const auto expected_wire = peer::signal_message(peer_keys_0.mac_key, parsed->ratchet_key, 0, 0,
                                                    parsed->ciphertext, alice_identity.public_key.bytes(),
                                                    bob_identity.public_key);
    EXPECT_EQ(bytes_of(message->serialized()), expected_wire);  // same MAC, so same keys
    EXPECT_EQ(peer::cbc_decrypt(peer_keys_0.cipher_key, peer_keys_0.iv, parsed->ciphertext), plaintext);
    // The root key after the sending step is the peer's too.
    EXPECT_EQ(bytes_of(alice->root_key()->key.bytes), step_keys.root_key);
}

// The peer starts the session; the library answers as the responder and reads the first message.
TEST_P(X3dh, PeerInitiatesLibraryResponds) {
    const bool with_one_time = GetParam();
    const auto alice_identity = peer_keys();
    const auto alice_base = peer_keys();
    const auto alice_ratchet = peer_keys();
    const auto bob_identity = KeyPair::generate();
    const auto bob_signed = KeyPair::generate();
    const auto bob_one_time = KeyPair::generate();

    const auto alice = peer::x3dh_alice(
        alice_identity.private_key, alice_base.private_key, bob_identity.public_key.bytes(),
        bob_signed.public_key.bytes(),
        with_one_time ? std::optional(bob_one_time.public_key.bytes()) : std::nullopt);
    const auto sending = peer::root_step(alice.root_key, alice_ratchet.private_key,
                                         bob_signed.public_key.bytes());
    const auto keys = peer_first_keys(sending.chain_key);
    const Bytes plaintext(100, 0x42);
    const auto wire = peer::signal_message(keys.mac_key, alice_ratchet.public_key, 0, 0,
                                           peer::cbc_encrypt(keys.cipher_key, keys.iv, plaintext),
                                           alice_identity.public_key, bob_identity.public_key.bytes());

    ratchet::BobParameters parameters{bob_identity, bob_signed,
                                      with_one_time ? std::optional(bob_one_time) : std::nullopt,
                                      bob_signed, PublicKey(alice_identity.public_key),
                                      PublicKey(alice_base.public_key)};
    auto bob = ratchet::initialize_bob_session(parameters);
    ASSERT_TRUE(bob.has_value());
    EXPECT_EQ(bytes_of(bob->sender_chain_key()->key.bytes), alice.chain_key);
    EXPECT_TRUE(bob->receiver_chain_info().empty());  // its first receiving chain comes later

    auto message = SignalMessage::deserialize(wire);
    ASSERT_TRUE(message.has_value());
    auto receiving = bob->root_key()->create_chain(message->sender_ratchet_key(),
                                                   bob_signed.private_key);
    ASSERT_TRUE(receiving.has_value());
    auto step = receiving->second.step_with_message_keys();
    ASSERT_TRUE(step.has_value());
    const auto ours = step->first.generate_keys();
    EXPECT_EQ(message->verify_mac(PublicKey(alice_identity.public_key), bob_identity.public_key,
                                  ours.mac_key.bytes),
              true);
    Bytes decrypted;
    ASSERT_TRUE(crypto::active_provider()
                    .aes_256_cbc_decrypt(ours.cipher_key.bytes, ours.iv.bytes, message->ciphertext(),
                                         decrypted)
                    .has_value());
    EXPECT_EQ(decrypted, plaintext);
}

INSTANTIATE_TEST_SUITE_P(OneTimePreKey, X3dh, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "With" : "Without"; });

TEST(X3dhSecret, DerivedKeysMatchThePeerForBothLengths) {
    for (std::size_t agreements : {3u, 4u}) {
        Bytes secret(32, 0xFF);
        for (std::size_t i = 0; i < agreements * 32; ++i) secret.push_back(static_cast<std::uint8_t>(i));
        const auto [root, chain] = ratchet::derive_keys(secret);
        const std::string_view info = "WhisperText";
        const auto expected = peer::hkdf(secret, std::nullopt, info, 64);
        EXPECT_EQ(bytes_of(root.key.bytes), Bytes(expected.begin(), expected.begin() + 32));
        EXPECT_EQ(bytes_of(chain.key.bytes), Bytes(expected.begin() + 32, expected.end()));
        EXPECT_EQ(chain.index, 0u);
    }
}

}  // namespace
