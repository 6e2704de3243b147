#include "corvana_core/signal_cache/store_adapter.hpp"

#include <gtest/gtest.h>

#include "corvana_runtime/test_runtime.hpp"
#include "corvana_signal/store/record_helpers.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "mivo_test_service/memory_backend.hpp"

// Asio's coroutine frames come from its own recycling allocator and go back to it; once g++ 12
// inlines a frame's teardown it pairs that delete with the global new and warns wrongly.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace corvana_core {
namespace {

using corvana_runtime::Task;
using corvana_signal::ProtocolAddress;
using corvana_signal::SessionCheckout;
using corvana_signal::SessionRecord;
using Error = corvana_signal::SignalProtocolError;
using mivo_test_service::MemoryBackend;

class FixedDevice final : public DeviceSnapshotSource {
public:
    std::shared_ptr<const Device> device = std::make_shared<const Device>(Device::generate());
    std::shared_ptr<MemoryBackend> store = std::make_shared<MemoryBackend>();
    std::size_t snapshots = 0;

    Task<Snapshot> device_snapshot() override {
        ++snapshots;
        co_return Snapshot{device, store};
    }
};

ProtocolAddress addr(std::string_view name) { return ProtocolAddress(name, corvana_signal::DeviceId{0}); }

SessionRecord record_with(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    const corvana_signal::PublicKey key(bytes);
    return SessionRecord(corvana_signal::SessionState(
        3, key, key, corvana_signal::RootKey{corvana_signal::SecretBytes<32>(bytes)}, key));
}

corvana_signal::IdentityKey identity(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    return corvana_signal::IdentityKey(bytes);
}

struct AdapterTest : ::testing::Test {
    corvana_runtime::TestRuntime runtime;
    std::shared_ptr<FixedDevice> devices = std::make_shared<FixedDevice>();
    std::shared_ptr<SignalCache> cache = std::make_shared<SignalCache>(100);
    std::shared_ptr<SignalStoreAdapter> adapter = std::make_shared<SignalStoreAdapter>(devices, cache);
    MemoryBackend& store = *devices->store;

    template <class T>
    T run(Task<T> task) {
        return runtime.block_on(std::move(task));
    }
};

Task<corvana_signal::SignalResult<void>> change_and_commit(std::shared_ptr<SignalStoreAdapter> adapter,
                                                           ProtocolAddress address, std::uint8_t fill) {
    auto opening = SessionCheckout::open_or_new(adapter, address);
    auto checkout = co_await std::move(opening);
    if (!checkout) co_return std::unexpected(checkout.error());
    checkout->record() = record_with(fill);
    auto committing = checkout->commit();
    auto committed = co_await std::move(committing);
    co_return committed;
}

TEST_F(AdapterTest, ACheckoutCommitsIntoTheCacheAndTheFlushWritesIt) {
    ASSERT_TRUE(run(change_and_commit(adapter, addr("a@s"), 4)).has_value());
    EXPECT_EQ(run(adapter->contains_session(addr("a@s"))), true);
    ASSERT_TRUE(run(change_and_commit(adapter, addr("a@s"), 5)).has_value());
    auto loaded = run(adapter->load_session(addr("a@s")));
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    EXPECT_EQ((*loaded)->current_state()->structure().root_key->at(0), 5);
    EXPECT_TRUE(store.sessions.empty());
    ASSERT_TRUE(run(cache->flush(store)).has_value());
    EXPECT_EQ(store.sessions.size(), 1u);
}

TEST_F(AdapterTest, ACommitAfterAResetIsRefused) {
    auto grant = run(adapter->checkout_session(addr("a@s")));
    ASSERT_TRUE(grant.has_value());
    const auto lease = std::get<corvana_signal::CheckoutGrant::Absent>(grant->kind).lease;
    run(cache->reset());
    auto outcome = adapter->try_commit_checkout(addr("a@s"), record_with(1), lease, false);
    EXPECT_TRUE(std::holds_alternative<corvana_signal::CommitOutcome::Conflict>(outcome.kind));
    EXPECT_EQ(cache->try_has_session(addr("a@s")), 2);
}

TEST_F(AdapterTest, ASecondCheckoutIsABackendFailure) {
    ASSERT_TRUE(run(adapter->checkout_session(addr("a@s"))).has_value());
    auto second = run(adapter->checkout_session(addr("a@s")));
    ASSERT_FALSE(second.has_value());
    const auto* backend = std::get_if<Error::BackendError>(&second.error().kind);
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->operation, "backend");
    EXPECT_EQ(backend->error.to_string(), "session is already checked out");
}

TEST_F(AdapterTest, TheQuickSessionQuestionGivesWayWhenTheCacheIsBusy) {
    store.sessions["a@s.0"] = record_with(1).serialize();
    {
        auto held = run(cache->lock_sessions());
        auto quick = adapter->try_contains_session(addr("a@s"));
        ASSERT_TRUE(quick.has_value());
        EXPECT_TRUE(std::holds_alternative<corvana_signal::WouldBlock>(*quick));
    }
    EXPECT_EQ(run(adapter->contains_session(addr("a@s"))), true);  // waited and read the store
    auto quick = adapter->try_contains_session(addr("a@s"));
    ASSERT_TRUE(quick.has_value());
    EXPECT_EQ(std::get<bool>(*quick), true);  // cached now
}

TEST_F(AdapterTest, SaveIdentityAnswersWhetherADifferentKeyWasReplaced) {
    EXPECT_EQ(run(adapter->save_identity(addr("a@s"), identity(1))), false);  // none before
    EXPECT_EQ(run(adapter->save_identity(addr("a@s"), identity(1))), false);  // the same
    EXPECT_EQ(run(adapter->save_identity(addr("a@s"), identity(2))), true);
    auto stored = run(adapter->get_identity(addr("a@s")));
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_TRUE(**stored == identity(2));
    EXPECT_EQ(run(adapter->is_trusted_identity(addr("a@s"), identity(9),
                                               corvana_signal::IdentityDirection::Sending)),
              true);
}

TEST_F(AdapterTest, ACachedIdentityOfTheWrongLengthIsAStoredRecordFailure) {
    run(cache->store_identity(addr("a@s"), std::vector<std::uint8_t>(33, 1)));
    auto read = run(adapter->get_identity(addr("a@s")));
    ASSERT_FALSE(read.has_value());
    const auto* backend = std::get_if<Error::BackendError>(&read.error().kind);
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->operation, "stored record");
    const auto* inner = backend->error.get<Error>();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->kind, Error::Kind(Error::BadKeyLength{corvana_signal::KeyType::Djb, 33}));
}

TEST_F(AdapterTest, PreKeysMissingBareAndStored) {
    auto missing = run(adapter->get_pre_key(3));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), Error{Error::InvalidPreKeyId{}});

    // The older stored form: the private key alone, clamped on load.
    std::vector<std::uint8_t> bare(32, 0xFF);
    store.prekeys[4] = {bare, true};
    auto loaded = run(adapter->get_pre_key(4));
    ASSERT_TRUE(loaded.has_value());
    std::array<std::uint8_t, 32> clamped{};
    clamped.fill(0xFF);
    clamped = corvana_signal::clamp(clamped);
    EXPECT_EQ(*loaded->private_key, std::vector<std::uint8_t>(clamped.begin(), clamped.end()));
    const auto public_key = corvana_signal::PrivateKey(clamped).public_key();
    EXPECT_EQ(*loaded->public_key, std::vector<std::uint8_t>(public_key.bytes().begin(), public_key.bytes().end()));
    EXPECT_EQ(loaded->id, 4u);

    for (const std::size_t length : {31u, 33u}) {
        store.prekeys[5] = {std::vector<std::uint8_t>(length, 0xFF), true};
        EXPECT_EQ(run(adapter->get_pre_key(5)).error(), Error{Error::InvalidPreKeyId{}});
    }

    ASSERT_TRUE(run(adapter->save_pre_key(6, *loaded)).has_value());
    EXPECT_FALSE(store.prekeys.at(6).second);  // stored as not uploaded
    auto round_trip = run(adapter->get_pre_key(6));
    ASSERT_TRUE(round_trip.has_value());
    EXPECT_EQ(round_trip->private_key, loaded->private_key);
    ASSERT_TRUE(run(adapter->remove_pre_key(6)).has_value());
    EXPECT_EQ(store.prekeys.count(6), 0u);
}

TEST_F(AdapterTest, SignedPreKeys) {
    runtime.set_unix_millis(1'750'000'123'456);
    auto timed = std::make_shared<SignalStoreAdapter>(devices, cache, runtime.time_provider());
    auto current = run(timed->get_signed_pre_key(devices->device->signed_pre_key_id));
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(store.calls("load_signed_prekey"), 0u);  // served from the device record
    EXPECT_EQ(current->timestamp, 1'750'000'123u);      // stamped with the time of the call
    EXPECT_EQ(current->id, devices->device->signed_pre_key_id);

    mivo_test_service::LogCapture logs;
    const auto other = devices->device->signed_pre_key_id + 1;
    auto missing = run(adapter->get_signed_pre_key(other));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), Error{Error::InvalidSignedPreKeyId{}});
    EXPECT_EQ(store.calls("load_signed_prekey"), 2u);  // looked twice
    EXPECT_EQ(logs.count(corvana_runtime::log::Level::Warn,
                         fmt::format("signed pre-key {} is not addressable; no retained record exists "
                                     "for it and the current id is {}",
                                     other, devices->device->signed_pre_key_id)),
              1u);

    store.signed_prekeys[other] = {0xFF};
    auto undecodable = run(adapter->get_signed_pre_key(other));
    ASSERT_FALSE(undecodable.has_value());
    EXPECT_TRUE(std::holds_alternative<Error::BackendError>(undecodable.error().kind));
}

TEST_F(AdapterTest, SenderKeyLocksPerNameAndForSetUp) {
    const auto name = corvana_signal::SenderKeyName::from_group_and_address(
        corvana_binary::Jid::group("1203"), addr("a@s"));
    auto lock = run(adapter->sender_key_lock(name));
    auto setup = run(adapter->sender_key_setup_lock(name));
    EXPECT_NE(lock, setup);
    EXPECT_EQ(run(adapter->sender_key_lock(name)), lock);
    ASSERT_TRUE(run(adapter->store_sender_key(name, {{7}, false})).has_value());
    auto loaded = run(adapter->load_sender_key(name));
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    EXPECT_EQ((*loaded)->bytes, std::vector<std::uint8_t>{7});
}

}  // namespace
}  // namespace corvana_core
