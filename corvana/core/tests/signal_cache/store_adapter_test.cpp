#include "corvana_core/signal_cache/store_adapter.hpp"

#include <gtest/gtest.h>

#include "corvana_runtime/test_runtime.hpp"
#include "corvana_signal/protocol/group_cipher.hpp"
#include "corvana_signal/protocol/protocol.hpp"
#include "corvana_signal/store/record_helpers.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "mivo_test_service/memory_backend.hpp"

namespace corvana_core {
namespace {

using corvana_runtime::Task;
using corvana_signal::ProtocolAddress;
using corvana_signal::SessionCheckout;
using corvana_signal::SenderKeyName;
using corvana_signal::SenderKeyRecord;
using corvana_signal::SessionRecord;
using Bytes = std::vector<std::uint8_t>;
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

SenderKeyRecord sender_record(std::uint32_t chain_id) {
    SenderKeyRecord record;
    const auto signing = corvana_signal::KeyPair::generate();
    std::array<std::uint8_t, 32> chain_key{};
    chain_key.fill(static_cast<std::uint8_t>(chain_id));
    EXPECT_TRUE(record.add_state(3, chain_id, 0, chain_key, signing.public_key, signing.private_key));
    return record;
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
    auto lock = adapter->sender_key_lock(name);
    auto setup = adapter->sender_key_setup_lock(name);
    EXPECT_NE(lock, setup);
    EXPECT_EQ(adapter->sender_key_lock(name), lock);
    EXPECT_EQ(cache->sender_key_lock(std::string(name.text()) + "::setup"), setup);
    const auto record = sender_record(7);
    ASSERT_TRUE(run(adapter->store_sender_key(name, record)).has_value());
    auto loaded = run(adapter->load_sender_key(name));
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    EXPECT_EQ((*loaded)->states(), record.states());
}

TEST_F(AdapterTest, ACorruptStoredSenderKeyFailsAsBackendAndIsReadAgain) {
    const auto name = SenderKeyName::create("120363@g.us", "111@lid.0");
    store.sender_keys[std::string(name.text())] = {0x0A, 0x05, 0x01};
    for (std::size_t call = 1; call <= 2; ++call) {
        auto loaded = run(adapter->load_sender_key(name));
        ASSERT_FALSE(loaded.has_value());
        const auto* backend = std::get_if<Error::BackendError>(&loaded.error().kind);
        ASSERT_NE(backend, nullptr);
        EXPECT_EQ(backend->operation, "backend");
        EXPECT_EQ(store.calls("get_sender_key"), call);
    }
    const auto record = sender_record(2);
    store.sender_keys[std::string(name.text())] = record.serialize();
    auto loaded = run(adapter->load_sender_key(name));
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    EXPECT_EQ((*loaded)->states(), record.states());
}

// ---- group messages through the adapter, the cache and the store ----

Task<void> remove_then_note(std::shared_ptr<SignalCache> cache, std::string name, bool* removed) {
    auto removing = cache->remove_sender_key(std::move(name));
    co_await std::move(removing);
    *removed = true;
}

struct Party {
    std::shared_ptr<FixedDevice> devices = std::make_shared<FixedDevice>();
    std::shared_ptr<SignalCache> cache = std::make_shared<SignalCache>(100);
    std::shared_ptr<SignalStoreAdapter> adapter = std::make_shared<SignalStoreAdapter>(devices, cache);
    MemoryBackend& store = *devices->store;
};

struct GroupTest : ::testing::Test {
    corvana_runtime::TestRuntime runtime;
    Party alice;
    Party bob;
    // Alice's chain in the group: her own name, and the name Bob keeps her chain under.
    const SenderKeyName name = SenderKeyName::create("120363@g.us", "111@lid.0");

    template <class T>
    T run(Task<T> task) {
        return runtime.block_on(std::move(task));
    }
    // Alice sets her chain up and Bob takes it in.
    void distribute() {
        auto message = run(corvana_signal::group_cipher::create_distribution_message(
            name, *alice.adapter, corvana_signal::system_rng()));
        ASSERT_TRUE(message.has_value());
        ASSERT_TRUE(run(corvana_signal::group_cipher::process_distribution_message(name, *message,
                                                                                   *bob.adapter))
                        .has_value());
    }
    Bytes send(std::string_view text) {
        const Bytes plaintext(text.begin(), text.end());
        auto sent = run(corvana_signal::group_cipher::encrypt(name, plaintext, *alice.adapter,
                                                              corvana_signal::system_rng()));
        EXPECT_TRUE(sent.has_value());
        return sent.value_or(Bytes{});
    }
    corvana_signal::SignalResult<std::string> receive(const Bytes& message) {
        auto opened = run(corvana_signal::group_cipher::decrypt(message, name, *bob.adapter));
        if (!opened) return std::unexpected(opened.error());
        return std::string(opened->begin(), opened->end());
    }
    static std::uint32_t iteration_of(const Bytes& message) {
        auto parsed = corvana_signal::SenderKeyMessage::deserialize(std::span<const std::uint8_t>(message));
        EXPECT_TRUE(parsed.has_value());
        return parsed ? parsed->iteration() : 0;
    }
    void flush_both() {
        ASSERT_TRUE(run(alice.cache->flush(alice.store)).has_value());
        ASSERT_TRUE(run(bob.cache->flush(bob.store)).has_value());
    }
    void discard_both() {
        run(alice.cache->discard_uncommitted());
        run(bob.cache->discard_uncommitted());
    }
    Bytes cached_bytes(Party& party) {
        auto loaded = run(party.adapter->load_sender_key(name));
        EXPECT_TRUE(loaded.has_value() && loaded->has_value());
        return loaded && *loaded ? (*loaded)->serialize() : Bytes{};
    }
};

TEST_F(GroupTest, MessagesRoundTripAndReadBackFromTheStoreAfterAFlushAndADiscard) {
    distribute();
    const auto first = send("first");
    EXPECT_EQ(iteration_of(first), 0u);
    EXPECT_EQ(receive(first), "first");
    EXPECT_TRUE(alice.cache->sender_keys_checkpointed());  // the reservation moved
    EXPECT_TRUE(alice.store.sender_keys.empty() && bob.store.sender_keys.empty());

    flush_both();
    EXPECT_FALSE(alice.cache->sender_keys_checkpointed());
    EXPECT_EQ(alice.store.sender_keys.count(std::string(name.text())), 1u);
    EXPECT_EQ(bob.store.sender_keys.count(std::string(name.text())), 1u);
    discard_both();

    const auto alice_reads = alice.store.calls("get_sender_key");
    const auto bob_reads = bob.store.calls("get_sender_key");
    const auto second = send("second");
    // Read back under the cache's new seed, the chain resumes at the stored reservation.
    EXPECT_EQ(iteration_of(second), 64u);
    EXPECT_EQ(receive(second), "second");
    EXPECT_EQ(alice.store.calls("get_sender_key"), alice_reads + 1);
    EXPECT_EQ(bob.store.calls("get_sender_key"), bob_reads + 1);

    // The flushed decrypt stays done.
    auto again = receive(first);
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(std::holds_alternative<Error::DuplicatedMessage>(again.error().kind));
}

TEST_F(GroupTest, StepsADiscardDroppedAreTakenAgainByTheReceiverButNeverByTheSender) {
    distribute();
    EXPECT_EQ(receive(send("first")), "first");
    flush_both();

    const auto unacknowledged = send("second");
    EXPECT_EQ(iteration_of(unacknowledged), 1u);
    EXPECT_EQ(receive(unacknowledged), "second");
    discard_both();

    // Delivered again after the reconnect, the message decrypts again.
    EXPECT_EQ(receive(unacknowledged), "second");
    // Alice's chain had reached 2 unsaved: it must not hand out iteration 1 or 2 a second time.
    const auto third = send("third");
    EXPECT_EQ(iteration_of(third), 64u);
    EXPECT_EQ(receive(third), "third");
}

TEST_F(GroupTest, AFailedDecryptLeavesTheCachedRecordAsItWas) {
    distribute();
    auto message = send("first");
    const auto before = cached_bytes(bob);
    auto tampered = message;
    tampered.back() ^= 0x01;  // the signature
    EXPECT_FALSE(receive(tampered).has_value());
    EXPECT_EQ(cached_bytes(bob), before);
    EXPECT_EQ(receive(message), "first");
}

TEST_F(GroupTest, ARemovalWaitsForTheHolderOfTheNameLockThenDeletesAtTheFlush) {
    distribute();
    flush_both();
    auto held = alice.adapter->sender_key_lock(name)->try_lock();
    ASSERT_TRUE(held.has_value());
    bool removed = false;
    runtime.spawn_detached(remove_then_note(alice.cache, std::string(name.text()), &removed));
    runtime.run_until_idle();
    EXPECT_FALSE(removed);
    EXPECT_EQ(iteration_of(send("while held")), 0u);  // the holder's work goes on
    held.reset();
    runtime.run_until_idle();
    ASSERT_TRUE(removed);

    auto loaded = run(alice.adapter->load_sender_key(name));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_FALSE(loaded->has_value());
    flush_both();
    EXPECT_EQ(alice.store.sender_keys.count(std::string(name.text())), 0u);
}

TEST_F(GroupTest, ADiscardWaitsForTheSenderKeyBatchOfARunningFlush) {
    distribute();
    EXPECT_EQ(receive(send("first")), "first");
    alice.store.close_gate("put_sender_keys_batch");
    std::optional<SignalCacheResult<void>> flushed;
    runtime.spawn_detached([](Party& p, std::optional<SignalCacheResult<void>>& out) -> Task<void> {
        auto flushing = p.cache->flush(p.store);
        out = co_await std::move(flushing);
    }(alice, flushed));
    runtime.run_until_idle();
    EXPECT_EQ(iteration_of(send("second")), 1u);  // taken while the batch is out

    bool discarded = false;
    runtime.spawn_detached([](Party& p, bool& done) -> Task<void> {
        auto discarding = p.cache->discard_uncommitted();
        co_await std::move(discarding);
        done = true;
    }(alice, discarded));
    runtime.run_until_idle();
    EXPECT_FALSE(discarded);
    alice.store.open_gate("put_sender_keys_batch");
    runtime.run_until_idle();
    ASSERT_TRUE(flushed && flushed->has_value());
    EXPECT_TRUE(discarded);

    // The stored record knows its reservation: iteration 1 is not handed out again.
    const auto third = send("third");
    EXPECT_EQ(iteration_of(third), 64u);
    EXPECT_EQ(receive(third), "third");
}

}  // namespace
}  // namespace corvana_core
