#include "corvana_signal/protocol/session.hpp"

#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_proto/schema/signal.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "corvana_signal/protocol/session_cipher.hpp"
#include "corvana_signal/rng.hpp"
#include "identity_store.hpp"
#include "lease_store.hpp"

namespace {

using namespace corvana_signal;
using corvana_signal::test::LeaseStore;
using corvana_signal::test::TestIdentityStore;
using Error = SignalProtocolError;
using Bytes = std::vector<std::uint8_t>;

class MapPreKeyStore final : public PreKeyStore, public SignedPreKeyStore {
  public:
    std::map<std::uint32_t, PreKeyRecordStructure> pre_keys;
    std::map<std::uint32_t, SignedPreKeyRecordStructure> signed_pre_keys;

    SignalTask<PreKeyRecordStructure> get_pre_key(std::uint32_t id) override {
        auto it = pre_keys.find(id);
        if (it == pre_keys.end()) co_return std::unexpected(Error{Error::InvalidPreKeyId{}});
        co_return it->second;
    }
    SignalTask<void> save_pre_key(std::uint32_t id, const PreKeyRecordStructure& r) override {
        pre_keys[id] = r;
        co_return SignalResult<void>{};
    }
    SignalTask<void> remove_pre_key(std::uint32_t id) override {
        pre_keys.erase(id);
        co_return SignalResult<void>{};
    }
    SignalTask<SignedPreKeyRecordStructure> get_signed_pre_key(std::uint32_t id) override {
        auto it = signed_pre_keys.find(id);
        if (it == signed_pre_keys.end()) co_return std::unexpected(Error{Error::InvalidSignedPreKeyId{}});
        co_return it->second;
    }
    SignalTask<void> remove_signed_pre_key(std::uint32_t) override { co_return SignalResult<void>{}; }
};

// One device's keys: identity, a signed pre-key and a one-time pre-key, in its stores.
struct Device {
    TestIdentityStore identities;
    MapPreKeyStore pre_keys;
    KeyPair signed_pre_key = KeyPair::generate();
    KeyPair one_time = KeyPair::generate();

    Device() {
        Bytes record;
        write_pre_key_record(31, one_time, record);
        pre_keys.pre_keys[31] = *PreKeyRecordStructure::decode(record);
        const auto signature = identities.own.private_key.calculate_signature(signed_pre_key.public_key.serialize());
        pre_keys.signed_pre_keys[77] =
            *build_signed_pre_key_record(77, signed_pre_key, signature, std::chrono::system_clock::now());
    }

    PreKeyBundle bundle(bool with_one_time) const {
        PreKeyBundle b;
        b.registration_id = identities.registration_id;
        if (with_one_time) b.pre_key = OneTimePreKey{31, one_time.public_key};
        b.signed_pre_key_id = 77;
        b.signed_pre_key_public = signed_pre_key.public_key;
        b.signed_pre_key_signature = identities.own.private_key.calculate_signature(signed_pre_key.public_key.serialize());
        b.identity_key = identities.own.public_key;
        return b;
    }
};

class SessionBuilderTest : public ::testing::TestWithParam<bool> {
  protected:
    corvana_runtime::TestRuntime runtime;
    std::shared_ptr<LeaseStore> alice_sessions = std::make_shared<LeaseStore>();
    Device alice;
    Device bob;
    ProtocolAddress bob_address{"bob@lid", DeviceId{}};
    ProtocolAddress alice_address{"alice@lid", DeviceId{}};

    SignalResult<bool> process(const PreKeyBundle& bundle) {
        return runtime.block_on(session::process_prekey_bundle(bob_address, alice_sessions, alice.identities,
                                                               bundle, system_rng()));
    }
    std::optional<SessionRecord> alice_record() {
        auto it = alice_sessions->stored.find(bob_address.to_string());
        if (it == alice_sessions->stored.end()) return std::nullopt;
        return *SessionRecord::deserialize(it->second, alice_sessions->writer);
    }
};

TEST_P(SessionBuilderTest, BothSidesAgreeAndThePreKeyIsReported) {
    const bool with_one_time = GetParam();
    auto processed = process(bob.bundle(with_one_time));
    ASSERT_TRUE(processed.has_value()) << processed.error().to_string();
    EXPECT_FALSE(*processed);  // no identity was stored before
    EXPECT_EQ(alice.identities.asked, std::vector{IdentityDirection::Sending});
    auto record = alice_record();
    ASSERT_TRUE(record && record->current_state());
    auto pending = record->current_state()->unacknowledged_pre_key_message_items();
    ASSERT_TRUE(pending.has_value() && pending->has_value());
    EXPECT_EQ((*pending)->pre_key_id, with_one_time ? std::optional<std::uint32_t>(31) : std::nullopt);
    EXPECT_EQ((*pending)->signed_pre_key_id, 77u);
    EXPECT_EQ(*record->remote_registration_id(), bob.identities.registration_id);

    auto sent = runtime.block_on(session_cipher::message_encrypt(Bytes{1, 2, 3}, bob_address,
                                                                 alice_sessions, alice.identities));
    ASSERT_TRUE(sent.has_value());
    auto message = PreKeySignalMessage::deserialize(sent->serialized());
    ASSERT_TRUE(message.has_value());

    SessionRecord bob_record;
    auto used = runtime.block_on(session::process_prekey(*message, alice_address, bob_record, bob.identities,
                                                         bob.pre_keys, bob.pre_keys));
    ASSERT_TRUE(used.has_value()) << used.error().to_string();
    EXPECT_EQ(*used, with_one_time ? std::optional<std::uint32_t>(31) : std::nullopt);
    EXPECT_EQ(bob.identities.asked, std::vector{IdentityDirection::Receiving});
    ASSERT_TRUE(bob_record.current_state().has_value());
    EXPECT_TRUE(bob_record.current_state()->receiver_chain_info().empty());
    // Bob's sending chain is Alice's receiving chain on his signed pre-key.
    auto alice_receiving = record->current_state()->get_receiver_chain_key(bob.signed_pre_key.public_key);
    ASSERT_TRUE(alice_receiving.has_value() && alice_receiving->has_value());
    EXPECT_EQ(std::get<ChainKey>(**alice_receiving).key, bob_record.current_state()->sender_chain_key()->key);
    EXPECT_EQ(*bob_record.remote_registration_id(), alice.identities.registration_id);

    // The same message again finds its session and builds nothing.
    const auto before = bob_record.serialize();
    auto again = runtime.block_on(session::process_prekey(*message, alice_address, bob_record, bob.identities,
                                                          bob.pre_keys, bob.pre_keys));
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->has_value());
    EXPECT_EQ(bob_record.serialize(), before);
}

INSTANTIATE_TEST_SUITE_P(OneTimePreKey, SessionBuilderTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "With" : "Without"; });

TEST_F(SessionBuilderTest, NewIdentityAnswersTrueAndArchivesTheOldSession) {
    ASSERT_TRUE(process(bob.bundle(true)).has_value());
    Device new_bob;
    auto processed = process(new_bob.bundle(false));
    ASSERT_TRUE(processed.has_value());
    EXPECT_TRUE(*processed);
    EXPECT_EQ(alice_record()->previous_states().size(), 1u);
}

TEST_F(SessionBuilderTest, RefusalsWriteNothing) {
    auto unsigned_type = bob.bundle(true);
    // Signed over the 32 key bytes without the type byte.
    unsigned_type.signed_pre_key_signature =
        bob.identities.own.private_key.calculate_signature(bob.signed_pre_key.public_key.bytes());
    EXPECT_EQ(process(unsigned_type).error(), Error{Error::SignatureValidationFailed{}});

    alice.identities.trusted = false;
    EXPECT_EQ(process(bob.bundle(true)).error(), Error{Error::UntrustedIdentity{bob_address}});
    alice.identities.trusted = true;

    alice.identities.save_failure = Error{Error::InvalidArgument{"store down"}};
    EXPECT_FALSE(process(bob.bundle(true)).has_value());
    EXPECT_FALSE(alice_record().has_value());
    EXPECT_TRUE(alice_sessions->live.empty());
    EXPECT_TRUE(alice.identities.saved.empty());
}

TEST_F(SessionBuilderTest, MissingPreKeysAreRefused) {
    ASSERT_TRUE(process(bob.bundle(true)).has_value());
    auto sent = runtime.block_on(session_cipher::message_encrypt(Bytes{1}, bob_address, alice_sessions,
                                                                 alice.identities));
    auto message = *PreKeySignalMessage::deserialize(sent->serialized());

    bob.pre_keys.pre_keys.clear();
    SessionRecord record;
    auto missing = runtime.block_on(session::process_prekey(message, alice_address, record, bob.identities,
                                                            bob.pre_keys, bob.pre_keys));
    EXPECT_EQ(missing.error(), Error{Error::InvalidPreKeyId{}});
    EXPECT_FALSE(record.current_state().has_value());

    bob.pre_keys.signed_pre_keys.clear();
    auto no_signed = runtime.block_on(session::process_prekey(message, alice_address, record, bob.identities,
                                                              bob.pre_keys, bob.pre_keys));
    EXPECT_EQ(no_signed.error(), Error{Error::InvalidSignedPreKeyId{}});
}

}  // namespace
