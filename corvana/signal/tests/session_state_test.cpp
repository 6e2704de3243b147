#include "corvana_signal/protocol/state/session.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace corvana_signal;
using Error = SignalProtocolError;
using Bytes = std::vector<std::uint8_t>;

PublicKey key_of(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    return PublicKey(bytes);
}

ChainKey chain_of(std::uint8_t fill, std::uint32_t index) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    return ChainKey{SecretBytes<32>(bytes), index};
}

MessageKeyGenerator seed_keys(std::uint32_t counter) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(static_cast<std::uint8_t>(counter));
    return MessageKeyGenerator{MessageKeyGenerator::Seed{SecretBytes<32>(seed), counter}};
}

SessionState new_state() {
    SessionState state(3, key_of(1), key_of(2), RootKey{SecretBytes<32>(chain_of(3, 0).key.bytes)},
                       key_of(4));
    KeyPair ratchet = KeyPair::generate();
    state.set_sender_chain(ratchet, chain_of(5, 0));
    return state;
}

Error invalid(std::string_view text) { return Error{Error::InvalidSessionStructure{text}}; }

TEST(SessionState, SixthReceiverChainDropsTheOldestWithItsKeys) {
    auto state = new_state();
    for (std::uint8_t i = 1; i <= 5; ++i) {
        state.add_receiver_chain(key_of(10 + i), chain_of(i, 0));
        ASSERT_TRUE(state.set_message_keys(key_of(10 + i), seed_keys(i)).has_value());
    }
    state.add_receiver_chain(key_of(16), chain_of(6, 0));
    const auto info = state.receiver_chain_info();
    ASSERT_EQ(info.size(), 5u);
    EXPECT_EQ(info.front().ratchet_key[1], 12);
    EXPECT_EQ(info.back().ratchet_key[1], 16);
    ASSERT_EQ(state.message_key_lists().size(), 5u);
    EXPECT_EQ(std::get<SeedMessageKey>(state.message_key_lists()[0]->front()).index, 2u);
    EXPECT_EQ(state.message_key_lists()[4], nullptr);
    // The oldest chain and its keys are gone.
    auto gone = state.remove_message_keys(key_of(11), 1);
    ASSERT_TRUE(gone.has_value());
    EXPECT_FALSE(gone->has_value());
}

TEST(SessionState, KeptKeysAreCutBackToTheHighest2000) {
    auto state = new_state();
    state.add_receiver_chain(key_of(9), chain_of(1, 0));
    for (std::uint32_t i = 0; i < 2050; ++i)
        ASSERT_TRUE(state.set_message_keys(key_of(9), seed_keys(i)).has_value());
    ASSERT_TRUE(state.set_message_keys(key_of(9), seed_keys(2050)).has_value());
    EXPECT_EQ(state.message_key_lists()[0]->size(), 2051u);
    ASSERT_TRUE(state.set_message_keys(key_of(9), seed_keys(2051)).has_value());
    const auto& list = *state.message_key_lists()[0];
    ASSERT_EQ(list.size(), 2001u);
    std::uint32_t lowest = UINT32_MAX;
    for (const auto& e : list) lowest = std::min(lowest, std::get<SeedMessageKey>(e).index);
    EXPECT_EQ(lowest, 51u);  // 51 .. 2050 kept, then 2051 added
}

TEST(SessionState, CopiesNeverSeeEachOthersKeyChanges) {
    auto state = new_state();
    state.add_receiver_chain(key_of(9), chain_of(1, 0));
    ASSERT_TRUE(state.set_message_keys(key_of(9), seed_keys(4)).has_value());
    const SessionState copy = state;
    auto taken = state.remove_message_keys(key_of(9), 4);
    ASSERT_TRUE(taken.has_value() && taken->has_value());
    EXPECT_EQ((*taken)->counter(), 4u);
    EXPECT_EQ(copy.message_key_lists()[0]->size(), 1u);
    EXPECT_TRUE(state.message_key_lists()[0]->empty());
}

TEST(SessionState, StoredMessageKeyForms) {
    auto structure = new_state().to_structure();
    ChainStructure chain;
    Bytes ratchet(33, 9);
    ratchet[0] = 5;
    chain.sender_ratchet_key = ratchet;
    StoredMessageKey no_index;  // whole form without an index
    no_index.cipher_key = corvana_proto::SharedBytes(Bytes(32, 1));
    StoredMessageKey seed_with_iv;  // index, seed and an IV: whole form, seed used on removal
    seed_with_iv.index = 7;
    seed_with_iv.seed = corvana_proto::SharedBytes(Bytes(32, 2));
    seed_with_iv.iv = corvana_proto::SharedBytes(Bytes(3, 0));
    StoredMessageKey broken;
    broken.index = 8;
    broken.iv = corvana_proto::SharedBytes(Bytes(16, 0));
    chain.message_keys = {seed_with_iv, no_index, broken};
    structure.receiver_chains.push_back(chain);
    auto state = SessionState::from_structure(structure);
    const auto their = key_of(9);

    ASSERT_TRUE(std::holds_alternative<StoredMessageKey>(state.message_key_lists()[0]->front()));
    auto seed = state.remove_message_keys(their, 7);
    ASSERT_TRUE(seed.has_value() && seed->has_value());
    EXPECT_TRUE(std::holds_alternative<MessageKeyGenerator::Seed>((*seed)->form));
    // Taking 7 moved the last entry (8) into its place, ahead of the one without an index.
    auto bad = state.remove_message_keys(their, 8);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), invalid("invalid message key format"));
    auto missing = state.remove_message_keys(their, 99);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), invalid("missing message key index"));
}

TEST(SessionState, ReceiverChainLookupFailuresAndIndexOnlyKeys) {
    auto structure = new_state().to_structure();
    ChainStructure index_only;
    Bytes ratchet(33, 9);
    ratchet[0] = 5;
    index_only.sender_ratchet_key = ratchet;
    index_only.chain_key.emplace().index = 12;
    structure.receiver_chains.push_back(index_only);
    auto state = SessionState::from_structure(structure);
    auto found = state.get_receiver_chain_key(key_of(9));
    ASSERT_TRUE(found.has_value() && found->has_value());
    EXPECT_EQ(std::get<std::uint32_t>(**found), 12u);

    ChainStructure long_key;
    long_key.sender_ratchet_key = Bytes(34, 5);
    structure.receiver_chains.insert(structure.receiver_chains.begin(), long_key);
    auto broken = SessionState::from_structure(structure);
    EXPECT_EQ(broken.get_receiver_chain_key(key_of(9)).error(),
              invalid("invalid receiver chain ratchet key"));
}

TEST(SessionState, IdentityKeysReadFromTheirFirst33Bytes) {
    auto structure = new_state().to_structure();
    Bytes identity(34, 7);
    identity[0] = 5;
    structure.remote_identity_public = identity;
    auto state = SessionState::from_structure(structure);
    auto remote = state.remote_identity_key();
    ASSERT_TRUE(remote.has_value() && remote->has_value());
    EXPECT_EQ(**remote, key_of(7));
    structure.local_identity_public = Bytes(32, 5);
    EXPECT_EQ(SessionState::from_structure(structure).local_identity_key().error(),
              invalid("invalid local identity key"));
}

TEST(SessionState, FastForwardToReservationLimits) {
    struct Case {
        std::uint32_t index;
        std::uint32_t reserved;
        bool ok;
        std::uint32_t after;
    };
    const Case cases[] = {
        {5, 2005, true, 2005},  // exactly 2,000 ahead: stepped
        {5, 2006, false, 5},    // one past the bound
        {50, 10, true, 50},     // behind: nothing
        {4294965295u, 4294967295u, true, 4294967295u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reserved);
        auto state = new_state();
        ASSERT_TRUE(state.set_sender_chain_key(chain_of(5, c.index)).has_value());
        auto moved = state.fast_forward_to_reservation(c.reserved);
        EXPECT_EQ(moved.has_value(), c.ok);
        EXPECT_EQ(state.sender_chain_key()->index, c.after);
    }
    // Stepping equals repeated chain steps.
    auto state = new_state();
    ASSERT_TRUE(state.set_sender_chain_key(chain_of(5, 0)).has_value());
    ASSERT_TRUE(state.fast_forward_to_reservation(3).has_value());
    EXPECT_EQ(state.sender_chain_key()->key,
              chain_of(5, 0).next_chain_key().next_chain_key().next_chain_key().key);
}

}  // namespace
