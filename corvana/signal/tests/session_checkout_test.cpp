#include "corvana_signal/protocol/storage/traits.hpp"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "corvana_runtime/test_runtime.hpp"

namespace {

using namespace corvana_signal;
using Error = SignalProtocolError;
using Bytes = std::vector<std::uint8_t>;

// A session store in memory with the lease rules: one live checkout per address, a commit accepted
// only under the current generation and the live lease, and a busy lock that defers commits.
class LeaseStore final : public SessionStore {
  public:
    std::map<std::string, Bytes> stored;
    std::uint64_t generation = 1;
    bool busy = false;  // the store's lock is held elsewhere
    std::vector<std::pair<std::string, SessionRecord>> queued;
    std::vector<std::shared_ptr<std::atomic<bool>>> queued_flags;

    struct Live {
        const void* lease;
        bool existed;
    };
    std::map<std::string, Live> live;

    void reset() {
        ++generation;
        live.clear();
    }

    SignalTask<std::optional<SessionRecord>> load_session(const ProtocolAddress& address) override {
        co_return read(address.to_string());
    }
    SignalTask<void> store_session(const ProtocolAddress& address, const SessionRecord& record) override {
        stored[address.to_string()] = record.serialize();
        co_return SignalResult<void>{};
    }
    SignalTask<CheckoutGrant> checkout_session(const ProtocolAddress& address) override {
        co_return grant(address.to_string());
    }
    SignalResult<TryAnswer<CheckoutGrant>> try_checkout_session(const ProtocolAddress& address) override {
        if (busy) return TryAnswer<CheckoutGrant>(WouldBlock{});
        auto answer = grant(address.to_string());
        if (!answer) return std::unexpected(answer.error());
        return TryAnswer<CheckoutGrant>(std::move(*answer));
    }
    SignalTask<bool> contains_session(const ProtocolAddress& address) override {
        co_return stored.contains(address.to_string());
    }
    SignalResult<TryAnswer<bool>> try_contains_session(const ProtocolAddress& address) override {
        if (busy) return TryAnswer<bool>(WouldBlock{});
        return TryAnswer<bool>(stored.contains(address.to_string()));
    }
    SignalTask<void> store_session_owned(const ProtocolAddress& address, SessionRecord record) override {
        stored[address.to_string()] = record.serialize();
        co_return SignalResult<void>{};
    }
    CommitOutcome try_commit_checkout(const ProtocolAddress& address, SessionRecord record,
                                      CheckoutLease lease, bool existed) override {
        if (!lease.identity) return CommitOutcome{CommitOutcome::NoLease{std::move(record)}};
        if (busy) {
            auto flag = std::make_shared<std::atomic<bool>>(false);
            queued.emplace_back(address.to_string(), std::move(record));
            queued_flags.push_back(flag);
            pending_leases.push_back({lease, existed});
            return CommitOutcome{CommitOutcome::Deferred{flag}};
        }
        if (!accept(address.to_string(), lease, existed)) return CommitOutcome{CommitOutcome::Conflict{}};
        stored[address.to_string()] = record.serialize();
        return CommitOutcome{CommitOutcome::Committed{}};
    }
    void release_checkout(const ProtocolAddress& address, CheckoutLease lease) override {
        auto it = live.find(address.to_string());
        if (lease.generation == generation && it != live.end() && it->second.lease == lease.identity)
            live.erase(it);
    }
    corvana_runtime::Task<void> flush_pending_commits() override {
        busy = false;
        for (std::size_t i = 0; i < queued.size(); ++i) {
            if (!accept(queued[i].first, pending_leases[i].first, pending_leases[i].second)) continue;
            stored[queued[i].first] = queued[i].second.serialize();
            queued_flags[i]->store(true);
        }
        queued.clear();
        queued_flags.clear();
        pending_leases.clear();
        co_return;
    }

  private:
    std::vector<std::pair<CheckoutLease, bool>> pending_leases;
    int next_lease_ = 0;
    std::vector<std::unique_ptr<int>> leases_;

    std::optional<SessionRecord> read(const std::string& key) {
        auto it = stored.find(key);
        if (it == stored.end()) return std::nullopt;
        return *SessionRecord::deserialize(it->second);
    }
    bool accept(const std::string& key, CheckoutLease lease, bool existed) {
        auto it = live.find(key);
        if (lease.generation != generation || it == live.end() || it->second.lease != lease.identity ||
            it->second.existed != existed)
            return false;
        live.erase(it);
        return true;
    }
    SignalResult<CheckoutGrant> grant(const std::string& key) {
        if (live.contains(key))
            return std::unexpected(Error{Error::InvalidState{"checkout_session", "session is already checked out"}});
        leases_.push_back(std::make_unique<int>(++next_lease_));
        const CheckoutLease lease{leases_.back().get(), generation};
        auto record = read(key);
        live[key] = Live{lease.identity, record.has_value()};
        if (record) return CheckoutGrant{CheckoutGrant::Found{std::move(*record), lease}};
        return CheckoutGrant{CheckoutGrant::Absent{lease}};
    }
};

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

    void put(std::uint32_t index) { store->stored[key] = SessionRecord(some_state(index)).serialize(); }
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
    EXPECT_EQ(SessionRecord::deserialize(store->stored[key])->reserved_sender_index(), 7u);
}

TEST_F(SessionCheckoutTest, DroppedCheckoutWritesBackOrReleases) {
    put(4);
    {
        auto checkout = std::move(*open());
        checkout.record().set_reserved_sender_index(5);
    }
    EXPECT_EQ(SessionRecord::deserialize(store->stored[key])->reserved_sender_index(), 5u);
    EXPECT_TRUE(store->live.empty());
    {
        auto checkout = std::move(*open());
        checkout.take_snapshot();
        checkout.record().set_reserved_sender_index(6);  // the kept copy wins
    }
    EXPECT_EQ(SessionRecord::deserialize(store->stored[key])->reserved_sender_index(), 5u);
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
