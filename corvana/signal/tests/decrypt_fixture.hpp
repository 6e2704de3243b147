#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_runtime/test_runtime.hpp"
#include "corvana_signal/protocol/session_cipher.hpp"
#include "corvana_signal/protocol/session_decrypt.hpp"
#include "corvana_signal/rng.hpp"
#include "identity_store.hpp"
#include "lease_store.hpp"
#include "peer/ratchet_peer.hpp"
#include "pre_key_store.hpp"

namespace corvana_signal::test {

inline peer::KeyPair to_peer(const KeyPair& pair) {
    return peer::KeyPair{pair.private_key.bytes(), pair.public_key.bytes()};
}

inline CiphertextMessage parse_ciphertext(CiphertextMessageType type, const Bytes& bytes) {
    if (type == CiphertextMessageType::PreKey) return CiphertextMessage{*PreKeySignalMessage::deserialize(bytes)};
    return CiphertextMessage{*SignalMessage::deserialize(bytes)};
}

// The library's device (identity, signed pre-key 77, one-time pre-key 31, its stores) talking to
// the independent peer about address "555@lid.0".
class DecryptFixture : public ::testing::Test {
  protected:
    corvana_runtime::TestRuntime runtime;
    std::shared_ptr<LeaseStore> sessions = std::make_shared<LeaseStore>();
    TestIdentityStore identities;
    CountingPreKeyStore pre_keys;
    ProtocolAddress address{"555@lid", DeviceId{}};
    KeyPair signed_pre_key = KeyPair::generate();
    KeyPair one_time = KeyPair::generate();
    peer::KeyPair peer_identity = peer::KeyPair::generate();

    DecryptFixture() {
        Bytes record;
        write_pre_key_record(31, one_time, record);
        pre_keys.pre_keys[31] = *PreKeyRecordStructure::decode(record);
        const auto signature = identities.own.private_key.calculate_signature(signed_pre_key.public_key.serialize());
        pre_keys.signed_pre_keys[77] =
            *build_signed_pre_key_record(77, signed_pre_key, signature, std::chrono::system_clock::now());
    }

    // The peer starts a session from the library's bundle.
    peer::RatchetSession peer_initiates(bool with_one_time = true) {
        std::optional<std::pair<std::uint32_t, peer::Key32>> otk;
        if (with_one_time) otk = std::pair{31u, one_time.public_key.bytes()};
        return peer::RatchetSession::initiate(peer_identity, 1234, identities.own.public_key.bytes(), 77,
                                              signed_pre_key.public_key.bytes(), otk);
    }

    // A session the peer started and the library accepted, answered once each way, so that both
    // sides send plain messages.
    peer::RatchetSession established() {
        auto peer = peer_initiates();
        auto first = decrypt(CiphertextMessageType::PreKey, peer.encrypt(Bytes{'h', 'i'}));
        EXPECT_TRUE(first.has_value());
        auto reply = encrypt(Bytes{'y', 'o'});
        EXPECT_TRUE(reply.has_value());
        EXPECT_TRUE(peer.decrypt(reply->serialized()).has_value());
        return peer;
    }

    SignalResult<session_cipher::DecryptedMessage> decrypt(CiphertextMessageType type, const Bytes& bytes) {
        const auto message = parse_ciphertext(type, bytes);
        return runtime.block_on(session_cipher::message_decrypt(message, address, sessions, identities, pre_keys,
                                                                pre_keys, system_rng()));
    }
    SignalResult<session_cipher::DecryptedMessage> decrypt_owned(OwnedCiphertext& envelope) {
        return runtime.block_on(session_cipher::message_decrypt_owned(envelope, address, sessions, identities,
                                                                      pre_keys, pre_keys, system_rng()));
    }
    SignalResult<CiphertextMessage> encrypt(const Bytes& plaintext) {
        return runtime.block_on(session_cipher::message_encrypt(plaintext, address, sessions, identities));
    }

    Bytes stored_bytes() { return sessions->stored[address.to_string()]; }
    SessionRecord stored() { return *SessionRecord::deserialize(stored_bytes(), sessions->writer); }
    void store(const SessionRecord& record) { sessions->stored[address.to_string()] = record.serialize(sessions->writer); }
};

}  // namespace corvana_signal::test
