#include "corvana_core/send/session_preflight.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_runtime/test_runtime.hpp"

namespace {

using namespace corvana_signal;
using Bytes = std::vector<std::uint8_t>;
using Error = SignalProtocolError;

// The session store of one address, with switches for the answers the send path must cope with.
class OneRecordStore final : public SessionStore {
  public:
    std::optional<Bytes> stored;
    bool blocking = false;          // the non-waiting forms answer WouldBlock
    bool conflict = false;          // commits are refused
    std::optional<Error> failure;   // lookups fail with it
    int live = 0;
    int awaited = 0;

    SignalTask<std::optional<SessionRecord>> load_session(const ProtocolAddress&) override { co_return record(); }
    SignalTask<void> store_session(const ProtocolAddress&, const SessionRecord& r) override {
        stored = r.serialize();
        co_return SignalResult<void>{};
    }
    SignalTask<CheckoutGrant> checkout_session(const ProtocolAddress&) override {
        ++awaited;
        co_return grant();
    }
    SignalResult<TryAnswer<CheckoutGrant>> try_checkout_session(const ProtocolAddress&) override {
        if (failure) return std::unexpected(*failure);
        if (blocking) return TryAnswer<CheckoutGrant>(WouldBlock{});
        return TryAnswer<CheckoutGrant>(grant());
    }
    SignalTask<bool> contains_session(const ProtocolAddress&) override {
        ++awaited;
        if (failure) co_return std::unexpected(*failure);
        co_return stored.has_value();
    }
    SignalResult<TryAnswer<bool>> try_contains_session(const ProtocolAddress&) override {
        if (blocking) return TryAnswer<bool>(WouldBlock{});
        if (failure) return std::unexpected(*failure);
        return TryAnswer<bool>(stored.has_value());
    }
    SignalTask<void> store_session_owned(const ProtocolAddress&, SessionRecord r) override {
        stored = r.serialize();
        co_return SignalResult<void>{};
    }
    CommitOutcome try_commit_checkout(const ProtocolAddress&, SessionRecord r, CheckoutLease, bool) override {
        if (conflict) return CommitOutcome{CommitOutcome::Conflict{}};
        --live;
        stored = r.serialize();
        return CommitOutcome{CommitOutcome::Committed{}};
    }
    void release_checkout(const ProtocolAddress&, CheckoutLease) override { --live; }
    corvana_runtime::Task<void> flush_pending_commits() override { co_return; }

  private:
    int lease_ = 0;

    std::optional<SessionRecord> record() const {
        if (!stored) return std::nullopt;
        return *SessionRecord::deserialize(*stored);
    }
    CheckoutGrant grant() {
        ++live;
        const CheckoutLease lease{&lease_, 1};
        if (auto r = record()) return CheckoutGrant{CheckoutGrant::Found{std::move(*r), lease}};
        return CheckoutGrant{CheckoutGrant::Absent{lease}};
    }
};

class RecordingHook final : public corvana_core::send::encrypt::SessionLookupFailureHook {
  public:
    std::vector<std::uint8_t> codes;
    void on_failure(std::uint8_t code) override { codes.push_back(code); }
};

SessionState state_with_pending(bool pending) {
    SessionState state;
    state.structure().session_version = 3;
    if (pending) state.set_unacknowledged_pre_key_message(std::nullopt, 7, KeyPair::generate().public_key);
    return state;
}

class SessionPreflightTest : public ::testing::Test {
  protected:
    corvana_runtime::TestRuntime runtime;
    std::shared_ptr<OneRecordStore> store = std::make_shared<OneRecordStore>();
    ProtocolAddress address{"555@lid", DeviceId{}};
};

TEST_F(SessionPreflightTest, NeedsPreKeyMessage) {
    struct Case {
        const char* name;
        std::optional<SessionRecord> record;
        bool answer;
    };
    const Case cases[] = {
        {"no record", std::nullopt, true},
        {"no current session", SessionRecord{}, true},
        {"pending pre-key message", SessionRecord(state_with_pending(true)), true},
        {"acknowledged session", SessionRecord(state_with_pending(false)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->stored.reset();
        if (c.record) store->stored = c.record->serialize();
        const auto before = store->stored;
        auto answer = runtime.block_on(corvana_core::dm::needs_prekey_message(store, address));
        ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
        EXPECT_EQ(*answer, c.answer);
        EXPECT_EQ(store->stored, before);
        EXPECT_EQ(store->live, 0);
    }
}

TEST_F(SessionPreflightTest, FailuresOfThePreflight) {
    store->stored = SessionRecord(state_with_pending(false)).serialize();
    store->conflict = true;
    auto refused = runtime.block_on(corvana_core::dm::needs_prekey_message(store, address));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), "restoring checked-out session after pairwise retry pre-flight");
    ASSERT_NE(refused.error().find<Error>(), nullptr);
    EXPECT_EQ(refused.error().find<Error>()->to_string(),
              "invalid state for call to SessionCheckout::commit to succeed: session changed during mutation");

    store->conflict = false;
    store->failure = Error{Error::InvalidState{"checkout_session", "session is already checked out"}};
    auto busy = runtime.block_on(corvana_core::dm::needs_prekey_message(store, address));
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error().to_string(),
              "invalid state for call to checkout_session to succeed: session is already checked out");
}

TEST_F(SessionPreflightTest, DeviceHasSession) {
    RecordingHook hook;
    for (const bool blocking : {false, true}) {
        SCOPED_TRACE(blocking);
        store->blocking = blocking;
        store->awaited = 0;
        store->stored.reset();
        auto none = runtime.block_on(corvana_core::send::encrypt::device_has_session(*store, address, hook));
        ASSERT_TRUE(none.has_value());
        EXPECT_FALSE(*none);
        store->stored = SessionRecord{}.serialize();
        auto some = runtime.block_on(corvana_core::send::encrypt::device_has_session(*store, address, hook));
        ASSERT_TRUE(some.has_value());
        EXPECT_TRUE(*some);
        EXPECT_EQ(store->awaited, blocking ? 2 : 0);  // the waiting form only after WouldBlock
    }
    EXPECT_TRUE(hook.codes.empty());

    store->failure = Error{Error::BackendError{"has_session", corvana_runtime::AnyError(Error{Error::InvalidArgument{"io"}})}};
    for (const bool blocking : {false, true}) {
        store->blocking = blocking;
        auto failed = runtime.block_on(corvana_core::send::encrypt::device_has_session(*store, address, hook));
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().to_string(), "backend store error in has_session");
    }
    EXPECT_EQ(hook.codes, (std::vector<std::uint8_t>{2, 2}));
}

}  // namespace
