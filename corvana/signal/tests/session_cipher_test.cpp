#include "corvana_signal/protocol/session_cipher.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_runtime/test_runtime.hpp"
#include "corvana_signal/protocol/ratchet/ratchet.hpp"
#include "corvana_signal/rng.hpp"
#include "identity_store.hpp"
#include "lease_store.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "peer/peer.hpp"

namespace {

using namespace corvana_signal;
using corvana_signal::test::LeaseStore;
using corvana_signal::test::TestIdentityStore;
using Error = SignalProtocolError;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

struct PeerKeys {
    peer::Key32 private_key;
    peer::Key32 public_key;
};

PeerKeys peer_keys() {
    PeerKeys keys{KeyPair::generate().private_key.bytes(), {}};
    keys.public_key = peer::x25519_base(keys.private_key);
    return keys;
}

class SessionCipherTest : public ::testing::Test {
  protected:
    corvana_runtime::TestRuntime runtime;
    std::shared_ptr<LeaseStore> sessions = std::make_shared<LeaseStore>();
    TestIdentityStore identities;
    ProtocolAddress address{"555@lid", DeviceId{}};
    PeerKeys bob_identity = peer_keys();
    PeerKeys bob_signed = peer_keys();
    KeyPair base = KeyPair::generate();

    // The library's side of a session started from the peer's bundle, stored for the address.
    void start_session(std::optional<std::uint32_t> pre_key_id, std::uint32_t chain_index = 0,
                       std::uint32_t reserved = 0) {
        ratchet::AliceParameters parameters{identities.own, base, PublicKey(bob_identity.public_key),
                                            PublicKey(bob_signed.public_key), std::nullopt,
                                            PublicKey(bob_signed.public_key)};
        auto state = ratchet::initialize_alice_session(parameters, system_rng());
        ASSERT_TRUE(state.has_value());
        state->set_unacknowledged_pre_key_message(pre_key_id, 77, base.public_key);
        state->set_registration_ids(identities.registration_id, 99);
        if (chain_index != 0) {
            auto chain = state->sender_chain_key();
            chain->index = chain_index;
            ASSERT_TRUE(state->set_sender_chain_key(*chain).has_value());
        }
        SessionRecord record(std::move(*state));
        record.set_reserved_sender_index(reserved);
        sessions->stored[address.to_string()] = record.serialize(sessions->writer);
    }

    SessionRecord stored() {
        return *SessionRecord::deserialize(sessions->stored[address.to_string()], sessions->writer);
    }

    SignalResult<CiphertextMessage> encrypt(const Bytes& plaintext) {
        return runtime.block_on(session_cipher::message_encrypt(plaintext, address, sessions, identities));
    }
};

TEST_F(SessionCipherTest, PreKeyMessageThePeerReads) {
    start_session(31);
    const Bytes plaintext{'h', 'i'};
    mivo_test_service::LogCapture capture;
    corvana_runtime::log::set_level(corvana_runtime::log::Level::Debug);
    auto sent = encrypt(plaintext);
    ASSERT_TRUE(sent.has_value()) << sent.error().to_string();
    ASSERT_EQ(sent->type(), CiphertextMessageType::PreKey);
    EXPECT_EQ(capture.count(corvana_runtime::log::Level::Debug,
                            "Building PreKeyWhisperMessage for: 555@lid.0 with preKeyId: 31"),
              1u);

    auto message = PreKeySignalMessage::deserialize(sent->serialized());
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->pre_key_id(), 31u);
    EXPECT_EQ(message->signed_pre_key_id(), 77u);
    EXPECT_EQ(message->registration_id(), identities.registration_id);

    // The peer as the responder: X3DH, the ratchet step on the message's key, message keys 0.
    const auto bob = peer::x3dh_bob(bob_identity.private_key, bob_signed.private_key, std::nullopt,
                                    identities.own.public_key.bytes(), message->base_key().bytes());
    const auto inner = peer::parse_signal_message(message->message().serialized());
    ASSERT_TRUE(inner.has_value());
    EXPECT_EQ(inner->counter, 0u);
    const auto chain = peer::root_step(bob.root_key, bob_signed.private_key, inner->ratchet_key);
    const auto keys = peer::message_keys(peer::chain_step(chain.chain_key).seed);
    EXPECT_EQ(peer::cbc_decrypt(keys.cipher_key, keys.iv, inner->ciphertext), plaintext);
    EXPECT_EQ(peer::signal_message(keys.mac_key, inner->ratchet_key, 0, 0, inner->ciphertext,
                                   identities.own.public_key.bytes(), bob_identity.public_key),
              bytes_of(message->message().serialized()));

    // The identity was saved, the chain advanced and the reservation raised.
    EXPECT_TRUE(identities.saved.contains(address.to_string()));
    const auto after = stored();
    EXPECT_EQ(after.current_state()->sender_chain_key()->index, 1u);
    EXPECT_EQ(after.reserved_sender_index(), 64u);
}

TEST_F(SessionCipherTest, CiphertextLengthsAndWaitingStores) {
    start_session(std::nullopt);
    identities.blocking = true;  // every answer comes from the waiting form
    for (auto [length, expected] : {std::pair{0u, 16u}, {15u, 16u}, {16u, 32u}}) {
        SCOPED_TRACE(length);
        auto sent = encrypt(Bytes(length, 1));
        ASSERT_TRUE(sent.has_value());
        auto message = PreKeySignalMessage::deserialize(sent->serialized());
        ASSERT_TRUE(message.has_value());
        EXPECT_FALSE(message->pre_key_id().has_value());
        EXPECT_EQ(message->message().ciphertext().size(), expected);
    }
    EXPECT_EQ(stored().current_state()->sender_chain_key()->index, 3u);
}

TEST_F(SessionCipherTest, UntrustedIdentityChangesNothing) {
    start_session(1);
    const auto before = sessions->stored[address.to_string()];
    identities.trusted = false;
    auto sent = encrypt(Bytes{1});
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), Error{Error::UntrustedIdentity{address}});
    EXPECT_TRUE(identities.saved.empty());
    EXPECT_EQ(sessions->stored[address.to_string()], before);
    EXPECT_TRUE(sessions->live.empty());  // committed all the same
}

TEST_F(SessionCipherTest, ReservationRules) {
    struct Case {
        std::uint32_t index;
        std::uint32_t reserved;
        std::uint32_t after;
    };
    const Case cases[] = {
        {9, 10, 10},                    // below the reservation: unchanged
        {10, 10, 74},                   // at it: 64 ahead
        {4294967290u, 5, 4294967295u},  // capped at u32::MAX
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        start_session(1, c.index, c.reserved);
        ASSERT_TRUE(encrypt(Bytes{1}).has_value());
        EXPECT_EQ(stored().reserved_sender_index(), c.after);
    }
}

TEST_F(SessionCipherTest, LastChainIndexFailsAndKeepsTheChain) {
    start_session(1, UINT32_MAX);
    auto sent = encrypt(Bytes{1});
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().to_string(),
              "invalid state for call to step_with_message_keys to succeed: chain key index overflow "
              "(u32::MAX)");
    EXPECT_EQ(stored().current_state()->sender_chain_key()->index, UINT32_MAX);
}

TEST_F(SessionCipherTest, NoRecordIsSessionNotFound) {
    auto sent = encrypt(Bytes{1});
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), Error{Error::SessionNotFound{address}});
    EXPECT_TRUE(sessions->live.empty());
}

}  // namespace
