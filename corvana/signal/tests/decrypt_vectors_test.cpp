#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "corvana_signal/protocol/session_cipher.hpp"
#include "corvana_signal/protocol/session_decrypt.hpp"
#include "identity_store.hpp"
#include "lease_store.hpp"
#include "peer/ratchet_peer.hpp"
#include "pre_key_store.hpp"
#include "test_bytes.hpp"

namespace {

using namespace corvana_signal;
using Bytes = std::vector<std::uint8_t>;

// A fixed clamped private key made from `seed` and its public key, by the peer's X25519.
peer::KeyPair fixed_pair(std::uint8_t seed) {
    peer::KeyPair pair;
    for (std::size_t i = 0; i < 32; ++i) pair.private_key[i] = static_cast<std::uint8_t>(seed + i);
    pair.private_key[0] &= 0xF8;
    pair.private_key[31] = static_cast<std::uint8_t>((pair.private_key[31] & 0x3F) | 0x40);
    pair.public_key = peer::x25519_base(pair.private_key);
    return pair;
}

KeyPair library_pair(const peer::KeyPair& pair) { return KeyPair{PublicKey(pair.public_key), PrivateKey(pair.private_key)}; }

Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

// Frozen bytes of one exchange from fixed keys: the peer's pre-key message, which the library must
// read, and the library's answer, which the peer must read. A change to either side's wire form,
// key schedule or MAC shows here even if both sides changed alike.
TEST(DecryptVectors, FixedKeysFixedBytes) {
    const auto peer_identity = fixed_pair(0x10);
    const auto peer_base = fixed_pair(0x20);
    const auto peer_ratchet = fixed_pair(0x30);
    const auto own_identity = fixed_pair(0x40);
    const auto signed_pre_key = fixed_pair(0x60);
    const auto one_time = fixed_pair(0x80);

    corvana_runtime::TestRuntime runtime;
    auto sessions = std::make_shared<test::LeaseStore>();
    test::TestIdentityStore identities;
    identities.own = library_pair(own_identity);
    test::CountingPreKeyStore pre_keys;
    Bytes record;
    write_pre_key_record(31, library_pair(one_time), record);
    pre_keys.pre_keys[31] = *PreKeyRecordStructure::decode(record);
    pre_keys.signed_pre_keys[77] = *build_signed_pre_key_record(77, library_pair(signed_pre_key), Signature{},
                                                                std::chrono::system_clock::time_point{});
    const ProtocolAddress address{"555@lid", DeviceId{}};

    auto peer = peer::RatchetSession::initiate_with(peer_identity, 1234, own_identity.public_key, 77,
                                                    signed_pre_key.public_key,
                                                    std::pair{31u, one_time.public_key}, peer_base, peer_ratchet);
    const auto sent = peer.encrypt(text("frozen vector"));
    EXPECT_EQ(test::to_hex(sent),
              "33081f122105358072d6365880d1aeea329adf9121383851ed21a28e3b75e965d0d2cd1662541a2105d89e3b"
              "ad79437dbed9f843418304f460ff05c7fe81fe4a9577a804cb9367ff662242330a210534e42d4af5ef94a07a"
              "3a84201b889d4cd1a743cb27b11b6a10438a8feb8e58471000180022107a2b54e4ab0efc3fdb28d1aa20c3d5"
              "a27b8ecc93a74a598928d209304d");

    test::FixedRng rng(Bytes{0xA5, 0x5A, 0x3C});
    const CiphertextMessage message{*PreKeySignalMessage::deserialize(sent)};
    auto received = runtime.block_on(
        session_cipher::message_decrypt(message, address, sessions, identities, pre_keys, pre_keys, rng));
    ASSERT_TRUE(received.has_value()) << received.error().to_string();
    EXPECT_EQ(received->plaintext, text("frozen vector"));
    EXPECT_EQ(received->pre_key_id, 31u);

    auto reply = runtime.block_on(session_cipher::message_encrypt(text("frozen reply"), address, sessions, identities));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(test::to_hex(reply->serialized()),
              "330a2105be2821320ce50ce27be032268875dd8582aa10621fe168731b48c3223d9fc1091000180022103c4a"
              "0c92487608d542c68a52de3b386c2c3059e8b6f889fc");
    EXPECT_EQ(peer.decrypt(reply->serialized()), text("frozen reply"));
}

}  // namespace
