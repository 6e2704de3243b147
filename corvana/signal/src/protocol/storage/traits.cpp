#include "corvana_signal/protocol/storage/traits.hpp"

#include "corvana_runtime/fatal.hpp"

namespace corvana_signal {

namespace {

using Error = SignalProtocolError;

SignalTask<CheckoutGrant> acquire(std::shared_ptr<SessionStore> store, ProtocolAddress address) {
    auto quick = store->try_checkout_session(address);
    if (!quick) co_return std::unexpected(quick.error());
    if (auto* grant = std::get_if<CheckoutGrant>(&*quick)) co_return std::move(*grant);
    auto waited = store->checkout_session(address);
    auto grant = co_await std::move(waited);
    co_return grant;
}

Error changed_during_mutation() {
    return Error{Error::InvalidState{"SessionCheckout::commit", "session changed during mutation"}};
}

}  // namespace

namespace session_store {

SignalTask<bool> is_trusted_identity(IdentityStore& store, const ProtocolAddress& address,
                                     const IdentityKey& key, IdentityDirection direction) {
    auto quick = store.try_is_trusted_identity(address, key, direction);
    if (!quick) co_return std::unexpected(quick.error());
    if (const auto* answer = std::get_if<bool>(&*quick)) co_return *answer;
    auto waited = store.is_trusted_identity(address, key, direction);
    auto answer = co_await std::move(waited);
    co_return answer;
}

SignalTask<bool> save_identity(IdentityStore& store, const ProtocolAddress& address,
                               const IdentityKey& key) {
    auto quick = store.try_save_identity(address, key);
    if (!quick) co_return std::unexpected(quick.error());
    if (const auto* answer = std::get_if<bool>(&*quick)) co_return *answer;
    auto waited = store.save_identity(address, key);
    auto answer = co_await std::move(waited);
    co_return answer;
}

SignalTask<bool> contains_session(SessionStore& store, const ProtocolAddress& address) {
    auto quick = store.try_contains_session(address);
    if (!quick) co_return std::unexpected(quick.error());
    if (const auto* answer = std::get_if<bool>(&*quick)) co_return *answer;
    auto waited = store.contains_session(address);
    auto answer = co_await std::move(waited);
    co_return answer;
}

}  // namespace session_store

SessionCheckout::SessionCheckout(std::shared_ptr<SessionStore> store,
                                 std::shared_ptr<const ProtocolAddress> address,
                                 std::optional<SessionRecord> record, CheckoutLease lease,
                                 bool existed)
    : record_(std::move(record)),
      store_(std::move(store)),
      address_(std::move(address)),
      lease_(lease),
      existed_(existed) {}

SessionCheckout::SessionCheckout(SessionCheckout&& other) noexcept
    : snapshot_(std::exchange(other.snapshot_, Untouched{})),
      record_(std::exchange(other.record_, std::nullopt)),
      store_(other.store_),
      address_(other.address_),
      lease_(other.lease_),
      existed_(other.existed_) {}

SignalTask<std::optional<SessionCheckout>> SessionCheckout::open(std::shared_ptr<SessionStore> store,
                                                                 ProtocolAddress address) {
    auto pending = acquire(store, address);
    auto grant = co_await std::move(pending);
    if (!grant) co_return std::unexpected(grant.error());
    if (auto* absent = std::get_if<CheckoutGrant::Absent>(&grant->kind)) {
        store->release_checkout(address, absent->lease);
        co_return std::optional<SessionCheckout>{};
    }
    auto& found = std::get<CheckoutGrant::Found>(grant->kind);
    co_return std::optional<SessionCheckout>(SessionCheckout(
        store, std::make_shared<const ProtocolAddress>(std::move(address)),
        std::move(found.record), found.lease, true));
}

SignalTask<SessionCheckout> SessionCheckout::open_or_new(std::shared_ptr<SessionStore> store,
                                                         ProtocolAddress address) {
    auto pending = acquire(store, address);
    auto grant = co_await std::move(pending);
    if (!grant) co_return std::unexpected(grant.error());
    auto shared_address = std::make_shared<const ProtocolAddress>(std::move(address));
    if (auto* absent = std::get_if<CheckoutGrant::Absent>(&grant->kind))
        co_return SessionCheckout(store, shared_address, SessionRecord{}, absent->lease, false);
    auto& found = std::get<CheckoutGrant::Found>(grant->kind);
    co_return SessionCheckout(store, shared_address, std::move(found.record), found.lease, true);
}

SessionRecord& SessionCheckout::record() {
    if (!record_) corvana_runtime::fatal("a live checkout always owns its record");
    return *record_;
}

void SessionCheckout::take_snapshot() {
    if (existed_)
        snapshot_ = Preserved{record()};
    else
        snapshot_ = Discard{};
}

SignalTask<void> SessionCheckout::commit_record(std::shared_ptr<SessionStore> store,
                                                std::shared_ptr<const ProtocolAddress> address,
                                                SessionRecord record, CheckoutLease lease,
                                                bool existed) {
    auto outcome = store->try_commit_checkout(*address, std::move(record), lease, existed);
    if (std::holds_alternative<CommitOutcome::Committed>(outcome.kind)) co_return SignalResult<void>{};
    if (std::holds_alternative<CommitOutcome::Conflict>(outcome.kind))
        co_return std::unexpected(changed_during_mutation());
    if (auto* deferred = std::get_if<CommitOutcome::Deferred>(&outcome.kind)) {
        const auto accepted = deferred->accepted;
        auto flushing = store->flush_pending_commits();
        co_await std::move(flushing);
        if (accepted && accepted->load()) co_return SignalResult<void>{};
        co_return std::unexpected(changed_during_mutation());
    }
    auto& handed_back = std::get<CommitOutcome::NoLease>(outcome.kind);
    auto storing = store->store_session_owned(*address, std::move(handed_back.record));
    auto stored = co_await std::move(storing);
    co_return stored;
}

SignalTask<void> SessionCheckout::commit() {
    auto taken = std::move(record());
    record_.reset();
    snapshot_ = Untouched{};
    auto committing = commit_record(store_, address_, std::move(taken), lease_, existed_);
    auto committed = co_await std::move(committing);
    co_return committed;
}

SignalTask<void> SessionCheckout::restore() {
    auto snapshot = std::exchange(snapshot_, Untouched{});
    if (std::holds_alternative<Discard>(snapshot)) {
        record_.reset();
        store_->release_checkout(*address_, lease_);
        co_return SignalResult<void>{};
    }
    if (auto* kept = std::get_if<Preserved>(&snapshot)) record_ = std::move(kept->record);
    auto committing = commit();
    auto committed = co_await std::move(committing);
    co_return committed;
}

void SessionCheckout::discard() {
    if (!existed_ && record_) {
        record_.reset();
        snapshot_ = Untouched{};
        store_->release_checkout(*address_, lease_);
    }
}

SessionCheckout::~SessionCheckout() {
    if (!record_ || !store_) return;
    auto record = std::move(*record_);
    record_.reset();
    auto snapshot = std::exchange(snapshot_, Untouched{});
    if (auto* kept = std::get_if<Preserved>(&snapshot)) record = std::move(kept->record);
    if (std::holds_alternative<Discard>(snapshot)) {
        store_->release_checkout(*address_, lease_);
        return;
    }
    if (existed_ || record.current_state()) {
        // A conflict, a queued write or a handed-back record needs nothing more from here.
        (void)store_->try_commit_checkout(*address_, std::move(record), lease_, existed_);
        return;
    }
    store_->release_checkout(*address_, lease_);
}

}  // namespace corvana_signal
