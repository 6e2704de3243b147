#include "corvana_signal/protocol/storage/traits.hpp"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "corvana_runtime/test_runtime.hpp"
#include "lease_store.hpp"

namespace {

using namespace corvana_signal;
using corvana_signal::test::LeaseStore;
using Error = SignalProtocolError;
using Bytes = std::vector<std::uint8_t>;

SessionState some_state(std::uint32_t index) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(3);
    SessionState state(3, KeyPair::generate().public_key, KeyPair::generate().public_key,
                       RootKey{SecretBytes<32>(bytes)}, KeyPair::generate().public_key);
    state.set_sender_chain(KeyPair::generate(), ChainKey{SecretBytes<32>(bytes), index});
    return state;
}

class SessionCheckoutTest : public ::testing::Test {
  protected:
    corvana_runtime::TestRuntime runtime;
    std::shared_ptr<LeaseStore> store = std::make_shared<LeaseStore>();
    ProtocolAddress address{"123@lid", DeviceId{}};
    std::string key = address.to_string();

    void put(std::uint32_t index) { store->stored[key] = SessionRecord(some_state(index)).serialize(store->writer); }
    std::optional<SessionCheckout> open() { return *runtime.block_on(SessionCheckout::open(store, address)); }
    SessionCheckout open_or_new() { return std::move(*runtime.block_on(SessionCheckout::open_or_new(store, address))); }
};

TEST_F(SessionCheckoutTest, OpenWithoutRecordGivesNoneAndHoldsNothing) {
    EXPECT_FALSE(open().has_value());
    EXPECT_TRUE(store->live.empty());
}

TEST_F(SessionCheckoutTest, FreshRecordCommittedOrDiscarded) {
    {
        auto checkout = open_or_new();
        EXPECT_FALSE(checkout.existed());
        checkout.record().promote_state(some_state(0));
        ASSERT_TRUE(runtime.block_on(checkout.commit()).has_value());
    }
    EXPECT_TRUE(store->stored.contains(key));
    store->stored.clear();

    {
        auto checkout = open_or_new();
        checkout.take_snapshot();
        checkout.record().promote_state(some_state(0));
        ASSERT_TRUE(runtime.block_on(checkout.restore()).has_value());
    }
    EXPECT_FALSE(store->stored.contains(key));
    EXPECT_TRUE(store->live.empty());

    {
        auto checkout = open_or_new();
        checkout.record().promote_state(some_state(0));
        checkout.discard();
    }
    EXPECT_FALSE(store->stored.contains(key));
    EXPECT_TRUE(store->live.empty());
}

TEST_F(SessionCheckoutTest, RestoreReturnsTheRecordAsCheckedOut) {
    put(4);
    const auto before = store->stored[key];
    auto checkout = std::move(*open());
    checkout.take_snapshot();
    ASSERT_TRUE(checkout.record().current_state()->set_sender_chain_key(ChainKey{{}, 9}).has_value());
    ASSERT_TRUE(runtime.block_on(checkout.restore()).has_value());
    EXPECT_EQ(store->stored[key], before);
}

TEST_F(SessionCheckoutTest, CommitAfterResetFailsAndWritesNothing) {
    put(4);
    const auto before = store->stored[key];
    auto checkout = std::move(*open());
    checkout.record().set_reserved_sender_index(99);
    store->reset();
    auto committed = runtime.block_on(checkout.commit());
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error().to_string(),
              "invalid state for call to SessionCheckout::commit to succeed: session changed during mutation");
    EXPECT_EQ(store->stored[key], before);
}

TEST_F(SessionCheckoutTest, DeferredCommitWaitsForTheQueue) {
    put(4);
    auto checkout = std::move(*open());
    checkout.record().set_reserved_sender_index(7);
    store->busy = true;
    ASSERT_TRUE(runtime.block_on(checkout.commit()).has_value());
    EXPECT_EQ(SessionRecord::deserialize(store->stored[key], store->writer)->reserved_sender_index(), 7u);
}

TEST_F(SessionCheckoutTest, DroppedCheckoutWritesBackOrReleases) {
    put(4);
    {
        auto checkout = std::move(*open());
        checkout.record().set_reserved_sender_index(5);
    }
    EXPECT_EQ(SessionRecord::deserialize(store->stored[key], store->writer)->reserved_sender_index(), 5u);
    EXPECT_TRUE(store->live.empty());
    {
        auto checkout = std::move(*open());
        checkout.take_snapshot();
        checkout.record().set_reserved_sender_index(6);  // the kept copy wins
    }
    EXPECT_EQ(SessionRecord::deserialize(store->stored[key], store->writer)->reserved_sender_index(), 5u);
    store->stored.clear();
    { auto fresh = open_or_new(); }
    EXPECT_FALSE(store->stored.contains(key));
    EXPECT_TRUE(store->live.empty());
}

TEST_F(SessionCheckoutTest, SecondOpenFailsWhileTheFirstIsLive) {
    put(4);
    auto first = std::move(*open());
    auto second = runtime.block_on(SessionCheckout::open(store, address));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().to_string(),
              "invalid state for call to checkout_session to succeed: session is already checked out");
    ASSERT_TRUE(runtime.block_on(first.commit()).has_value());
    EXPECT_TRUE(open().has_value());
}

}  // namespace
