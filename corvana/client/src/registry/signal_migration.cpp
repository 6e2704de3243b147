#include "corvana/client.hpp"
#include "corvana/client/store_adapter.hpp"
#include "corvana_core/appstate/mutation_labels.hpp"
#include "corvana_core/signal_cache/signal_cache.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_signal/address.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_binary::Jid;
using corvana_runtime::Task;
using corvana_signal::ProtocolAddress;

namespace {

constexpr std::string_view migration_target = "corvana::client::lid_pn";
constexpr std::uint16_t migrated_devices = 100;

std::string fp(const ProtocolAddress& address) {
    return corvana_core::log_redact::log_fingerprint(address.text());
}

// Files `displaced` as the newest archived state of `record`, dropping the oldest beyond the
// record's bound.
void keep_displaced_session(corvana_signal::SessionRecord& record,
                            corvana_signal::SessionState displaced) {
    displaced.clear_unacknowledged_pre_key_message();
    record.restore_previous_state(0, displaced);
    while (record.previous_states().size() > corvana_signal::max_archived_states)
        record.take_previous_state(record.previous_states().size() - 1);
}

}  // namespace

Task<SignalMigrationCounts> Client::migrate_signal_state_to_lid(Jid phone_address,
                                                                Jid lid_address) {
    SignalMigrationCounts counts;
    auto store = persistence_->backend();
    auto& cache = *signal_cache_;
    ClientStoreAdapter adapter(*this);
    for (std::uint16_t device = 0; device < migrated_devices; ++device) {
        const auto pn = ProtocolAddress::from_jid(phone_address.with_device(device));
        const auto lid = ProtocolAddress::from_jid(lid_address.with_device(device));
        const std::string pn_text(pn.text());
        const std::string lid_text(lid.text());

        // Both addresses' session locks, taken in the byte order of their texts.
        const bool pn_first = pn_text <= lid_text;
        auto first_lookup = adapter.session_lock(pn_first ? pn_text : lid_text);
        auto first_lock = co_await std::move(first_lookup);
        auto second_lookup = adapter.session_lock(pn_first ? lid_text : pn_text);
        auto second_lock = co_await std::move(second_lookup);
        auto first_taking = first_lock->lock();
        auto first_guard = co_await std::move(first_taking);
        std::optional<corvana_runtime::Mutex::Guard> second_guard;
        if (second_lock != first_lock) {
            auto second_taking = second_lock->lock();
            auto taken = co_await std::move(second_taking);
            second_guard.emplace(std::move(taken));
        }

        auto checking_out = cache.checkout_session(pn, *store);
        auto checkout = co_await std::move(checking_out);
        // The LID's own session is read only when there is something to move: the phone
        // number's session replaces it as the current state, and it stays in the record as the
        // newest archived state, so that a message still in flight under it can be decrypted.
        std::optional<std::string> failure;
        std::shared_ptr<const corvana_signal::SessionRecord> displaced;
        if (!checkout) {
            failure = checkout.error().to_string();
        } else if (checkout->record) {
            auto loading_lid = cache.load_session(lid, *store);
            auto lid_session = co_await std::move(loading_lid);
            if (lid_session) {
                displaced = std::move(*lid_session);
            } else {
                failure = lid_session.error().to_string();
                cache.return_checkout(pn, std::move(*checkout->record), checkout->token,
                                      checkout->epoch, 1);
            }
        }
        if (failure) {
            log::warn(migration_target, "Skipping session migration for {}: {}", fp(pn), *failure);
            ++counts.session_failures;
            ++counts.sessions_examined;
        } else if (!checkout->record) {
            cache.return_absent_checkout(pn, checkout->token, checkout->epoch);
        } else {
            ++counts.sessions_examined;
            corvana_signal::SessionRecord moved = std::move(*checkout->record);
            if (displaced && displaced->current_state())
                keep_displaced_session(moved, *displaced->current_state());
            auto storing = cache.store_session(lid, std::move(moved));
            co_await std::move(storing);
            auto deleting = cache.delete_session(pn);
            co_await std::move(deleting);
            ++counts.sessions_migrated;
            log::info(migration_target, "Migrated session {} -> {} (PN wins on conflict)", fp(pn),
                      fp(lid));
        }

        auto reading = cache.get_identity(pn, *store);
        auto pn_identity = co_await std::move(reading);
        if (!pn_identity) {
            log::warn(migration_target, "Skipping identity migration for {}: {}", fp(pn),
                      pn_identity.error().to_string());
            ++counts.identity_failures;
            continue;
        }
        if (!*pn_identity) continue;
        auto reading_lid = cache.get_identity(lid, *store);
        auto lid_identity = co_await std::move(reading_lid);
        if (!lid_identity) {
            log::warn(migration_target,
                      "Skipping identity migration {} -> {}: failed to read LID identity: {}",
                      fp(pn), fp(lid), lid_identity.error().to_string());
            ++counts.identity_failures;
            continue;
        }
        if (!*lid_identity) {
            std::vector<std::uint8_t> key(**pn_identity);
            auto storing = cache.store_identity(lid, std::move(key));
            co_await std::move(storing);
            auto deleting = cache.delete_identity(pn);
            co_await std::move(deleting);
            ++counts.identities_migrated;
            log::info(migration_target, "Migrated identity {} -> {}", fp(pn), fp(lid));
        } else {
            auto deleting = cache.delete_identity(pn);
            co_await std::move(deleting);
            ++counts.identities_dropped;
        }
    }
    co_return counts;
}

}  // namespace corvana
