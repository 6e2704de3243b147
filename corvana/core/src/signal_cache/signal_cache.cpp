#include "corvana_core/signal_cache/signal_cache.hpp"

#include <fmt/format.h>

#include "corvana_binary/keyed_hash.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/overloaded.hpp"
#include "corvana_signal/rng.hpp"

namespace corvana_core {

using corvana_signal::ProtocolAddress;
using corvana_signal::SessionRecord;
using corvana_runtime::Task;
namespace sc = signal_cache;

std::string SignalCacheError::to_string() const {
    return std::visit(
        corvana_runtime::Overloaded{
            [](const Store& e) { return e.error.to_string(); },
            [](const AlreadyCheckedOut&) { return std::string("session is already checked out"); },
            [](const CorruptedIdentityKey& e) {
                return fmt::format("Corrupted identity key for {}: expected 32 bytes, got {}",
                                   e.address, e.length);
            },
            [](const SenderKeySerialize& e) {
                return fmt::format("sender key serialize for {}: {}", e.name, e.cause);
            },
            [](const SenderKeyDecode& e) { return e.error.to_string(); },
        },
        kind);
}

std::optional<corvana_runtime::ErrorRef> SignalCacheError::source() const {
    if (const auto* store = std::get_if<Store>(&kind)) return corvana_runtime::ErrorRef(store->error);
    if (const auto* decode = std::get_if<SenderKeyDecode>(&kind))
        return corvana_runtime::ErrorRef(decode->error);
    return std::nullopt;
}

namespace signal_cache {

std::optional<SessionRecord> decode_session_row(std::string_view address_text,
                                                std::span<const std::uint8_t> row,
                                                const TableSeed& seed) {
    auto decoded = SessionRecord::deserialize(row, seed);
    if (decoded) return std::move(*decoded);
    corvana_runtime::log::error(
        "corvana_core::store::signal_cache",
        "discarding unreadable session row for addr#{:016x}: {} \xE2\x80\x94 recovering with a fresh session",
        corvana_binary::keyed_text_hash(address_text), decoded.error().to_string());
    return std::nullopt;
}

}  // namespace signal_cache

namespace {

sc::TableSeed fresh_seed() {
    sc::TableSeed seed{};
    corvana_signal::system_rng().fill(seed);
    return seed;
}

SignalCacheError store_error(StoreError error) {
    return SignalCacheError{SignalCacheError::Store{std::move(error)}};
}

bool slot_holds_nothing(const sc::SessionSlot& slot) {
    return std::holds_alternative<sc::Absent>(slot);
}

}  // namespace

SignalCache::SignalCache(std::size_t capacity) : capacity_(capacity) {
    sessions_.load_tag = fresh_seed();
    sender_keys_.seed = fresh_seed();
}

// ---- table upkeep ----

std::uint64_t SignalCache::draw_token(sc::SessionTable& table) {
    std::uint64_t token = table.next_token == 0 ? 1 : table.next_token;
    table.next_token = token == std::numeric_limits<std::uint64_t>::max() ? 1 : token + 1;
    return token;
}

void SignalCache::remove_checkpoint(sc::TextSet& set, std::atomic<bool>& flag,
                                    std::string_view key) {
    sc::erase_text(set, key);
    flag.store(!set.empty());
}

void SignalCache::put_session_entry(sc::SessionTable& table, sc::SharedText key,
                                    SessionRecord record) {
    if (record.reservation_raised()) {
        record.set_reservation_raised(false);
        table.checkpointed.insert(key);
        sessions_checkpointed_->store(true);
    }
    sc::erase_text(table.deleted, *key);
    table.dirty.insert(key);
    sc::insert(table, std::move(key), sc::SessionSlot{sc::Present{
                                          std::make_shared<SessionRecord>(std::move(record))}});
}

void SignalCache::evict_sessions(sc::SessionTable& table) {
    const std::size_t pinned = table.dirty.size() + table.deleted.size();
    sc::evict(
        table, capacity_, pinned,
        [&](const sc::SharedText& key, const sc::SessionSlot& slot) {
            return table.deleted.contains(key) || std::holds_alternative<sc::CheckedOut>(slot);
        },
        slot_holds_nothing);
}

void SignalCache::evict_identities(sc::IdentityTable& table) {
    const std::size_t pinned = table.dirty.size() + table.deleted.size();
    sc::evict(
        table, capacity_, pinned,
        [&](const sc::SharedText& key, const sc::SharedBytes&) { return table.deleted.contains(key); },
        [](const sc::SharedBytes& bytes) { return bytes == nullptr; });
}

void SignalCache::evict_sender_keys(sc::SenderKeyTable& table) {
    sc::evict(
        table, capacity_, table.dirty.size(),
        [](const sc::SharedText&, const sc::SharedSenderKey&) { return false; },
        [](const sc::SharedSenderKey& record) { return record == nullptr; });
}

void SignalCache::apply_pending_returns(sc::SessionTable& table) {
    if (!has_pending_returns_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(pending_mutex_);
    auto returns = std::move(pending_returns_);
    pending_returns_.clear();
    for (auto& entry : returns) {
        bool applies = false;
        if (entry.epoch == table.load_epoch) {
            if (auto* slot = table.find(entry.key)) {
                const auto* out = std::get_if<sc::CheckedOut>(slot);
                applies = out && out->existed == entry.existed && out->token == entry.token;
            }
        }
        if (applies) {
            if (entry.record)
                put_session_entry(table, table.intern(entry.key), std::move(*entry.record));
            else
                *table.find(entry.key) = sc::Absent{};
        }
        if (entry.applied) entry.applied->store(applies);
    }
    has_pending_returns_.store(false, std::memory_order_release);
    evict_sessions(table);
}

Task<SignalCache::LockedSessions> SignalCache::lock_sessions() {
    auto locking = sessions_lock_.lock();
    auto guard = co_await std::move(locking);
    apply_pending_returns(sessions_);
    co_return LockedSessions(std::move(guard), sessions_);
}

// ---- sessions ----

SignalCache::Checkout SignalCache::begin_checkout_found(sc::SessionTable& table,
                                                        const sc::SharedText& key,
                                                        sc::SessionSlot& slot, std::uint64_t token) {
    Checkout checkout{std::nullopt, token, table.load_epoch};
    if (std::holds_alternative<sc::Absent>(slot)) {
        slot = sc::CheckedOut{0, nullptr, token};
        return checkout;
    }
    auto shared = std::get<sc::Present>(std::move(slot)).record;
    sc::SharedSession retained = table.checkpointed.contains(key) ? shared : nullptr;
    slot = sc::CheckedOut{1, retained, token};
    if (shared.use_count() == 1)
        checkout.record.emplace(std::move(*shared));
    else
        checkout.record.emplace(*shared);
    return checkout;
}

struct SignalCache::SessionAnswer {
    std::shared_ptr<const SessionRecord> record;
    bool has = false;
    Checkout checkout;
};

namespace {
enum SessionMode : int { LoadMode = 0, HasMode = 1, CheckoutMode = 2 };
}

template <class Answer>
Task<SignalCacheResult<Answer>> SignalCache::session_through(std::string key,
                                                             SignalRecordStore& store, int mode) {
    // Answers from a slot already cached; an error for a second checkout.
    auto from_slot = [&](sc::SessionTable& table, sc::SessionSlot& slot) -> SignalCacheResult<Answer> {
        Answer answer;
        if (mode == CheckoutMode) {
            if (std::holds_alternative<sc::CheckedOut>(slot))
                return std::unexpected(SignalCacheError{SignalCacheError::AlreadyCheckedOut{}});
            const auto interned = table.intern(key);
            answer.checkout = begin_checkout_found(table, interned, slot, draw_token(table));
            return answer;
        }
        std::visit(corvana_runtime::Overloaded{
                       [&](const sc::Present& p) {
                           answer.record = p.record;
                           answer.has = true;
                       },
                       [&](const sc::Absent&) {},
                       [&](const sc::CheckedOut& c) { answer.has = c.existed != 0; },
                   },
                   slot);
        return answer;
    };
    // Installs a row read from the store.
    auto install = [&](sc::SessionTable& table, const std::optional<RecordBytes>& row) {
        Answer answer;
        std::optional<SessionRecord> decoded;
        if (row) decoded = sc::decode_session_row(key, *row, table.load_tag);
        auto interned = table.intern(key);
        if (mode == CheckoutMode) {
            const auto token = draw_token(table);
            sc::insert(table, interned,
                       sc::SessionSlot{sc::CheckedOut{decoded ? std::uint8_t{1} : std::uint8_t{0},
                                                      nullptr, token}});
            answer.checkout = Checkout{std::move(decoded), token, table.load_epoch};
        } else if (decoded) {
            auto shared = std::make_shared<SessionRecord>(std::move(*decoded));
            answer.record = shared;
            answer.has = true;
            sc::insert(table, interned, sc::SessionSlot{sc::Present{std::move(shared)}});
        } else {
            sc::insert(table, interned, sc::SessionSlot{sc::Absent{}});
        }
        evict_sessions(table);
        return answer;
    };

    for (int attempt = 0;; ++attempt) {
        auto locking = lock_sessions();
        std::optional<LockedSessions> locked(co_await std::move(locking));
        auto& table = locked->table();
        if (auto* slot = table.find(key)) co_return from_slot(table, *slot);
        if (attempt >= 2) {
            // Read with the lock held: nothing can go stale now.
            auto reading = store.get_session(key);
            auto row = co_await std::move(reading);
            if (!row) co_return std::unexpected(store_error(std::move(row.error())));
            co_return install(table, *row);
        }
        const auto noted = table.sequence;
        const auto tag = table.load_tag;
        const auto epoch = table.load_epoch;
        locked.reset();

        auto reading = store.get_session(key);
        auto row = co_await std::move(reading);
        if (!row) co_return std::unexpected(store_error(std::move(row.error())));

        auto relocking = lock_sessions();
        std::optional<LockedSessions> relocked(co_await std::move(relocking));
        auto& again = relocked->table();
        if (auto* slot = again.find(key)) co_return from_slot(again, *slot);
        if (again.load_tag != tag || again.load_epoch != epoch ||
            cache::recent_contains(again, key, noted))
            continue;
        co_return install(again, *row);
    }
}

Task<SignalCacheResult<std::shared_ptr<const SessionRecord>>> SignalCache::load_session(
    const ProtocolAddress& address, SignalRecordStore& store) {
    auto loading = session_through<SessionAnswer>(address.to_string(), store, LoadMode);
    auto answer = co_await std::move(loading);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return std::move(answer->record);
}

Task<SignalCacheResult<bool>> SignalCache::has_session(const ProtocolAddress& address,
                                                       SignalRecordStore& store) {
    auto loading = session_through<SessionAnswer>(address.to_string(), store, HasMode);
    auto answer = co_await std::move(loading);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return answer->has;
}

Task<SignalCacheResult<SignalCache::Checkout>> SignalCache::checkout_session(
    const ProtocolAddress& address, SignalRecordStore& store) {
    auto loading = session_through<SessionAnswer>(address.to_string(), store, CheckoutMode);
    auto answer = co_await std::move(loading);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return std::move(answer->checkout);
}

Task<void> SignalCache::store_session(const ProtocolAddress& address, SessionRecord record) {
    auto locking = lock_sessions();
    auto locked = co_await std::move(locking);
    auto& table = locked.table();
    put_session_entry(table, table.intern(address.text()), std::move(record));
    evict_sessions(table);
}

Task<void> SignalCache::delete_session(const ProtocolAddress& address) {
    auto locking = lock_sessions();
    auto locked = co_await std::move(locking);
    auto& table = locked.table();
    auto key = table.intern(address.text());
    table.deleted.insert(key);
    sc::erase_text(table.dirty, *key);
    sc::insert(table, std::move(key), sc::SessionSlot{sc::Absent{}});
    evict_sessions(table);
}

Task<SignalCacheResult<bool>> SignalCache::has_state_for_user(std::string user,
                                                              SignalRecordStore& store) {
    const auto prefix = std::string(corvana_signal::signal_cache::address_user_prefix(user));
    {
        auto locking = lock_sessions();
        auto locked = co_await std::move(locking);
        if (locked->may_have_user(prefix)) co_return true;
    }
    {
        auto locking = identities_lock_.lock();
        auto guard = co_await std::move(locking);
        if (identities_.may_have_user(prefix)) co_return true;
    }
    auto asking = store.has_signal_state_for_user(std::move(user));
    auto answer = co_await std::move(asking);
    if (!answer) co_return std::unexpected(store_error(std::move(answer.error())));
    co_return *answer;
}

Task<bool> SignalCache::may_have_user_sessions(std::string user) {
    auto locking = lock_sessions();
    auto locked = co_await std::move(locking);
    co_return locked->may_have_user(corvana_signal::signal_cache::address_user_prefix(user));
}

namespace {

bool names_user(const sc::TextSet& set, std::string_view user) {
    for (const auto& key : set) {
        const std::string_view text = *key;
        if (text.size() > user.size() && text.starts_with(user) &&
            (text[user.size()] == ':' || text[user.size()] == '@'))
            return true;
    }
    return false;
}

}  // namespace

Task<bool> SignalCache::has_unflushed_state_for_user(std::string user) {
    {
        auto locking = lock_sessions();
        auto locked = co_await std::move(locking);
        if (names_user(locked->dirty, user) || names_user(locked->deleted, user)) co_return true;
    }
    auto locking = identities_lock_.lock();
    auto guard = co_await std::move(locking);
    co_return names_user(identities_.dirty, user) || names_user(identities_.deleted, user);
}

Task<SignalCacheResult<void>> SignalCache::prefetch_sessions(std::vector<ProtocolAddress> addresses,
                                                             SignalRecordStore& store) {
    std::vector<sc::SharedText> missing;
    std::uint64_t noted = 0;
    {
        auto locking = lock_sessions();
        auto locked = co_await std::move(locking);
        auto& table = locked.table();
        for (const auto& address : addresses)
            if (!table.find(address.text())) missing.push_back(table.intern(address.text()));
        noted = table.sequence;
    }
    if (missing.empty()) co_return SignalCacheResult<void>{};
    std::vector<std::string> texts;
    texts.reserve(missing.size());
    for (const auto& key : missing) texts.push_back(*key);
    auto reading = store.get_sessions_batch(std::move(texts));
    auto rows = co_await std::move(reading);
    if (!rows) co_return std::unexpected(store_error(std::move(rows.error())));
    std::unordered_map<std::string_view, const RecordBytes*> by_address;
    for (const auto& [address, bytes] : *rows) by_address.emplace(address, &bytes);

    auto locking = lock_sessions();
    auto locked = co_await std::move(locking);
    auto& table = locked.table();
    for (auto& key : missing) {
        if (table.find(*key) || cache::recent_contains(table, *key, noted)) continue;
        std::optional<SessionRecord> decoded;
        if (auto it = by_address.find(*key); it != by_address.end())
            decoded = sc::decode_session_row(*key, *it->second, table.load_tag);
        if (decoded)
            sc::insert(table, key,
                       sc::SessionSlot{sc::Present{std::make_shared<SessionRecord>(std::move(*decoded))}});
        else
            sc::insert(table, key, sc::SessionSlot{sc::Absent{}});
    }
    evict_sessions(table);
    co_return SignalCacheResult<void>{};
}

std::uint8_t SignalCache::try_has_session(const ProtocolAddress& address) {
    auto guard = sessions_lock_.try_lock();
    if (!guard) return 2;
    apply_pending_returns(sessions_);
    const auto* slot = sessions_.find(address.text());
    if (!slot) return 2;
    return std::visit(corvana_runtime::Overloaded{
                          [](const sc::Present&) -> std::uint8_t { return 1; },
                          [](const sc::Absent&) -> std::uint8_t { return 0; },
                          [](const sc::CheckedOut& c) -> std::uint8_t { return c.existed; },
                      },
                      *slot);
}

std::optional<SessionRecord> SignalCache::try_store_session(const ProtocolAddress& address,
                                                            SessionRecord record) {
    auto guard = sessions_lock_.try_lock();
    if (!guard) return record;
    apply_pending_returns(sessions_);
    put_session_entry(sessions_, sessions_.intern(address.text()), std::move(record));
    evict_sessions(sessions_);
    return std::nullopt;
}

std::variant<SignalCache::WouldBlock, SignalCache::Checkout, SignalCacheError>
SignalCache::try_checkout_session(const ProtocolAddress& address) {
    auto guard = sessions_lock_.try_lock();
    if (!guard) return WouldBlock{};
    apply_pending_returns(sessions_);
    auto* slot = sessions_.find(address.text());
    if (!slot) return WouldBlock{};
    if (std::holds_alternative<sc::CheckedOut>(*slot))
        return SignalCacheError{SignalCacheError::AlreadyCheckedOut{}};
    const auto key = sessions_.intern(address.text());
    return begin_checkout_found(sessions_, key, *slot, draw_token(sessions_));
}

SignalCache::ReturnOutcome SignalCache::return_checkout(const ProtocolAddress& address,
                                                        SessionRecord record, std::uint64_t token,
                                                        std::uint64_t epoch, std::uint8_t existed) {
    if (epoch != generation()) return Discarded{};
    auto guard = sessions_lock_.try_lock();
    if (!guard) {
        std::lock_guard lock(pending_mutex_);
        if (epoch != generation()) return Discarded{};
        auto flag = std::make_shared<std::atomic<bool>>(false);
        pending_returns_.push_back(
            PendingReturn{std::move(record), std::string(address.text()), token, epoch, flag, existed});
        has_pending_returns_.store(true, std::memory_order_release);
        return Queued{std::move(flag)};
    }
    apply_pending_returns(sessions_);
    auto* slot = sessions_.find(address.text());
    const auto* out = slot ? std::get_if<sc::CheckedOut>(slot) : nullptr;
    if (epoch != generation() || epoch != sessions_.load_epoch || !out || out->existed != existed ||
        out->token != token)
        return Discarded{};
    put_session_entry(sessions_, sessions_.intern(address.text()), std::move(record));
    evict_sessions(sessions_);
    return Applied{};
}

void SignalCache::return_absent_checkout(const ProtocolAddress& address, std::uint64_t token,
                                         std::uint64_t epoch) {
    if (epoch != generation()) return;
    auto guard = sessions_lock_.try_lock();
    if (!guard) {
        std::lock_guard lock(pending_mutex_);
        if (epoch != generation()) return;
        pending_returns_.push_back(
            PendingReturn{std::nullopt, std::string(address.text()), token, epoch, nullptr, 0});
        has_pending_returns_.store(true, std::memory_order_release);
        return;
    }
    apply_pending_returns(sessions_);
    auto* slot = sessions_.find(address.text());
    const auto* out = slot ? std::get_if<sc::CheckedOut>(slot) : nullptr;
    if (epoch == sessions_.load_epoch && out && out->existed == 0 && out->token == token)
        *slot = sc::Absent{};
    evict_sessions(sessions_);
}

// ---- consumed pre-keys ----

Task<void> SignalCache::note_consumed_prekey(std::uint32_t id, std::string_view address) {
    sc::SharedText key;
    {
        auto locking = lock_sessions();
        auto locked = co_await std::move(locking);
        key = locked->intern(address);
    }
    auto locking = prekeys_lock_.lock();
    auto guard = co_await std::move(locking);
    consumed_prekeys_[id] = std::move(key);
}

Task<std::map<std::uint32_t, std::string>> SignalCache::consumed_prekeys() {
    auto locking = prekeys_lock_.lock();
    auto guard = co_await std::move(locking);
    std::map<std::uint32_t, std::string> copy;
    for (const auto& [id, address] : consumed_prekeys_) copy.emplace(id, *address);
    co_return copy;
}

// ---- discard ----

Task<void> SignalCache::discard_uncommitted() {
    const auto seed = fresh_seed();
    tracker_.invalidate_all();
    const auto generation = generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
    auto flushing = flush_lock_.lock();
    std::optional<corvana_runtime::Mutex::Guard> flush_guard(co_await std::move(flushing));
    {
        // Not through `lock_sessions`: the returns still queued belong to the old generation.
        auto locking = sessions_lock_.lock();
        auto guard = co_await std::move(locking);
        {
            std::lock_guard lock(pending_mutex_);
            pending_returns_.clear();
            has_pending_returns_.store(false, std::memory_order_release);
        }
        sc::clear_entries(sessions_);
        sessions_.deleted.clear();
        sessions_.checkpointed.clear();
        sessions_checkpointed_->store(false);
        sessions_.load_tag = seed;
        sessions_.load_epoch = generation;
    }
    {
        auto locking = identities_lock_.lock();
        auto guard = co_await std::move(locking);
        sc::clear_entries(identities_);
        identities_.deleted.clear();
    }
    {
        auto locking = sender_keys_lock_.lock();
        auto guard = co_await std::move(locking);
        sc::clear_entries(sender_keys_);
        sender_keys_.checkpointed.clear();
        sender_keys_checkpointed_->store(false);
        sender_keys_.side.clear();
        sender_keys_.seed = seed;
    }
    sender_key_side_flag_.store(false);
    {
        auto locking = prekeys_lock_.lock();
        auto guard = co_await std::move(locking);
        consumed_prekeys_.clear();
    }
    flush_guard.reset();
    tracker_.end_write();
}

Task<void> SignalCache::reset() {
    auto discarding = discard_uncommitted();
    co_await std::move(discarding);
}

}  // namespace corvana_core
