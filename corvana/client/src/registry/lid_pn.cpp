#include <fmt/format.h>

#include <unordered_map>

#include "corvana/client.hpp"
#include "registry_log.hpp"
#include "corvana/client/store_adapter.hpp"
#include "corvana/registry/lid_pn_cache.hpp"
#include "corvana_core/appstate/mutation_labels.hpp"
#include "corvana_core/signal_cache/signal_cache.hpp"
#include "corvana_core/usync/usync_requests.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/time.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_core::LearningSource;
using corvana_runtime::Error;
using corvana_runtime::Task;

namespace {

using registry_log::registry_target;
using registry_log::fp;

constexpr std::string_view lid_pn_target = "corvana::client::lid_pn";

LidPnEntry entry_of(std::string lid, std::string phone, std::int64_t created_at,
                    LearningSource source) {
    return LidPnEntry{std::make_shared<const std::string>(std::move(lid)),
                      std::make_shared<const std::string>(std::move(phone)), created_at, source};
}

LidPnEntry entry_from_row(corvana_core::LidPnMappingEntry row) {
    auto source = corvana_core::learning_source::from_str(row.learning_source);
    return entry_of(std::move(row.lid), std::move(row.phone_number), row.created_at,
                    source ? *source : LearningSource::Other);
}

// Sources that never replace the phone number a LID already has.
bool weak_source(LearningSource source) {
    return source == LearningSource::Pairing || source == LearningSource::DeviceNotification ||
           source == LearningSource::Other;
}

// The old sources get time 0, so any other mapping of the same number counts as newer.
std::int64_t created_at_for(LearningSource source) {
    if (source == LearningSource::MigrationSyncOld || source == LearningSource::BlocklistInactive)
        return 0;
    return corvana_runtime::time::unix_millis_now() / 1000;
}

corvana_core::LidPnMappingEntry row_of(const LearnedMapping::Learned& learned) {
    return corvana_core::LidPnMappingEntry{
        learned.lid, learned.phone_number, learned.created_at,
        std::string(corvana_core::learning_source::name(learned.source)), learned.created_at};
}

LearnedMapping::Learned learned_of(const LidPnEntry& entry, bool migrate) {
    return LearnedMapping::Learned{*entry.lid, *entry.phone_number, entry.created_at,
                                   entry.learning_source, migrate};
}

}  // namespace

Task<LearnedMapping> Client::learn_lid_pn_pair(std::string lid, std::string phone_number,
                                               LearningSource source,
                                               const LidPnCache::MutationGuard&) {
    auto& cache = *lid_pn_cache_;
    auto checking = cache.get_entry(phone_number, lid);
    const bool current = co_await std::move(checking);
    if (current) co_return LearnedMapping{LearnedMapping::Unchanged{}};
    auto reading_lid = cache.get_lid_for_phone(phone_number);
    const auto lid_of_phone = co_await std::move(reading_lid);
    auto reading_phone = cache.get_phone_for_lid(lid);
    const auto phone_of_lid = co_await std::move(reading_phone);

    if (lid_of_phone == lid || (!lid_of_phone && phone_of_lid == phone_number)) {
        // Half-known: restore the index that lacks the mapping, keeping its time and source.
        auto asking = cache.load_from_store(phone_number, lid);
        const bool stored = co_await std::move(asking);
        auto peeking = cache.peek_phone(phone_number);
        auto existing = co_await std::move(peeking);
        if (!existing) {
            auto peeking_lid = cache.peek_lid(lid);
            existing = co_await std::move(peeking_lid);
        }
        if (!existing) co_return LearnedMapping{LearnedMapping::Unchanged{}};
        LidPnEntry again = *existing;
        auto adding = cache.add_mapping(std::move(again), true);
        co_await std::move(adding);
        co_return LearnedMapping{learned_of(*existing, !stored)};
    }
    if (phone_of_lid && weak_source(source))
        co_return LearnedMapping{LearnedMapping::Reconcile{std::move(phone_number)}};
    const std::int64_t created_at = created_at_for(source);
    LidPnEntry entry = entry_of(lid, phone_number, created_at, source);
    auto adding = cache.add_mapping(std::move(entry), true);
    co_await std::move(adding);
    co_return LearnedMapping{LearnedMapping::Learned{std::move(lid), std::move(phone_number),
                                                     created_at, source, !lid_of_phone}};
}

Task<LearnedMapping> Client::apply_lid_pn_mapping(std::string lid, std::string phone_number,
                                                  LearningSource source) {
    auto checking = lid_pn_cache_->get_entry(phone_number, lid);
    const bool current = co_await std::move(checking);
    if (current) co_return LearnedMapping{LearnedMapping::Unchanged{}};
    auto locking = lid_pn_cache_->mutation_lock();
    auto held = co_await std::move(locking);
    auto merging = learn_lid_pn_pair(std::move(lid), std::move(phone_number), source, held);
    auto outcome = co_await std::move(merging);
    co_return outcome;
}

Task<std::expected<void, Error>> Client::add_lid_pn_mapping(std::string lid,
                                                            std::string phone_number,
                                                            LearningSource source) {
    auto applying = apply_lid_pn_mapping(std::move(lid), std::move(phone_number), source);
    LearnedMapping outcome = co_await std::move(applying);
    if (auto* reconcile = std::get_if<LearnedMapping::Reconcile>(&outcome.value)) {
        std::vector<std::string> phones;
        phones.push_back(std::move(reconcile->phone_number));
        spawn_lid_reconcile(std::move(phones));
        co_return std::expected<void, Error>{};
    }
    auto* learned = std::get_if<LearnedMapping::Learned>(&outcome.value);
    if (!learned) co_return std::expected<void, Error>{};
    LearnedMapping::Learned to_persist = std::move(*learned);
    auto persisting = persist_and_migrate_mapping(std::move(to_persist));
    auto persisted = co_await std::move(persisting);
    co_return persisted;
}

Task<void> Client::learn_mapping_from_message(std::string lid, std::string phone_number,
                                              LearningSource source, bool cache_only) {
    auto applying = apply_lid_pn_mapping(std::move(lid), std::move(phone_number), source);
    LearnedMapping outcome = co_await std::move(applying);
    if (auto* reconcile = std::get_if<LearnedMapping::Reconcile>(&outcome.value)) {
        std::vector<std::string> phones;
        phones.push_back(std::move(reconcile->phone_number));
        spawn_lid_reconcile(std::move(phones));
        co_return;
    }
    auto* learned = std::get_if<LearnedMapping::Learned>(&outcome.value);
    if (!learned || cache_only) co_return;
    auto self = shared_from_this();
    runtime_.spawn(persist_mapping_in_background(std::move(self), std::move(*learned)));
}

Task<void> Client::persist_mapping_in_background(std::shared_ptr<Client> self,
                                                 LearnedMapping::Learned learned) {
    auto persisting = self->persist_and_migrate_mapping(std::move(learned));
    auto persisted = co_await std::move(persisting);
    if (!persisted)
        log::warn(lid_pn_target, "Background LID-PN persist failed: {}",
                  persisted.error().to_string());
}

Task<std::expected<void, Error>> Client::persist_and_migrate_mapping(
    LearnedMapping::Learned learned) {
    auto store = persistence_->backend();
    auto row = row_of(learned);
    auto writing = store->put_lid_mapping(std::move(row));
    auto written = co_await std::move(writing);
    if (!written) {
        auto text = fmt::format("persisting LID-PN mapping: {}", written.error().to_string());
        co_return std::unexpected(Error::with_source(std::move(text), std::move(written.error())));
    }
    auto noting = lid_pn_cache_->persist_entry(learned.phone_number, learned.lid);
    co_await std::move(noting);
    if (!learned.first_lid) co_return std::expected<void, Error>{};
    auto moving_list = migrate_device_registry_to_lid(learned.phone_number, learned.lid);
    co_await std::move(moving_list);
    auto moving_state = move_signal_state_to_lid(learned.phone_number, learned.lid);
    co_await std::move(moving_state);
    co_return std::expected<void, Error>{};
}

Task<Client::LidPnBatchMerge> Client::merge_lid_pn_batch(std::vector<LidPnPair> pairs,
                                                         LearningSource source,
                                                         const LidPnCache::MutationGuard& held) {
    // A later pair for the same LID replaces the earlier one; LIDs keep the order they first
    // came in, so which of two LIDs a phone number ends with does not depend on hashing.
    std::vector<std::pair<std::string, std::string>> by_lid;
    std::unordered_map<std::string, std::size_t> place;
    for (auto& [phone, lid] : pairs) {
        const auto [at, fresh] = place.try_emplace(lid, by_lid.size());
        if (fresh)
            by_lid.emplace_back(std::move(lid), std::move(phone));
        else
            by_lid[at->second].second = std::move(phone);
    }
    LidPnBatchMerge merged;
    for (auto& [lid, phone] : by_lid) {
        auto merging = learn_lid_pn_pair(lid, phone, source, held);
        LearnedMapping outcome = co_await std::move(merging);
        if (auto* learned = std::get_if<LearnedMapping::Learned>(&outcome.value))
            merged.stored.push_back(std::move(*learned));
        else if (auto* rejected = std::get_if<LearnedMapping::Reconcile>(&outcome.value))
            merged.conflicts.push_back(std::move(rejected->phone_number));
    }
    co_return merged;
}

Task<Client::LidPnBatchMerge> Client::merge_lid_pn_batch_locked(std::vector<LidPnPair> pairs,
                                                                LearningSource source) {
    auto locking = lid_pn_cache_->mutation_lock();
    auto held = co_await std::move(locking);
    auto merging = merge_lid_pn_batch(std::move(pairs), source, held);
    auto merged = co_await std::move(merging);
    co_return merged;
}

Task<void> Client::learn_lid_pn_batch(std::vector<LidPnPair> pairs, LearningSource source,
                                      bool cache_only) {
    auto merging = merge_lid_pn_batch_locked(std::move(pairs), source);
    LidPnBatchMerge merged = co_await std::move(merging);
    spawn_lid_reconcile(std::move(merged.conflicts));
    if (cache_only || merged.stored.empty()) co_return;
    auto self = shared_from_this();
    runtime_.spawn(persist_lid_pn_batch(std::move(self), std::move(merged.stored)));
}

Task<std::expected<std::vector<corvana_core::LidPnMappingEntry>, Error>>
Client::persist_lid_pn_batch(std::vector<LearnedMapping::Learned> learned) {
    std::vector<corvana_core::LidPnMappingEntry> rows;
    rows.reserve(learned.size());
    for (const auto& mapping : learned) rows.push_back(row_of(mapping));
    auto store = persistence_->backend();
    auto to_write = rows;
    auto writing = store->put_lid_mappings(std::move(to_write));
    auto written = co_await std::move(writing);
    if (!written) {
        auto text =
            fmt::format("persisting LID-PN mapping batch: {}", written.error().to_string());
        co_return std::unexpected(Error::with_source(std::move(text), std::move(written.error())));
    }
    for (const auto& mapping : learned) {
        auto noting = lid_pn_cache_->persist_entry(mapping.phone_number, mapping.lid);
        co_await std::move(noting);
    }
    co_return rows;
}

Task<void> Client::persist_lid_pn_batch(std::shared_ptr<Client> self,
                                                      std::vector<LearnedMapping::Learned> learned) {
    std::vector<bool> migrate;
    migrate.reserve(learned.size());
    for (const auto& mapping : learned) migrate.push_back(mapping.first_lid);
    auto persisting = self->persist_lid_pn_batch(std::move(learned));
    auto rows = co_await std::move(persisting);
    if (!rows) {
        log::warn(lid_pn_target, "Background LID-PN batch persist failed: {}",
                  rows.error().to_string());
        co_return;
    }
    auto migrating = self->migrate_learned_mappings(std::move(*rows), std::move(migrate));
    co_await std::move(migrating);
}

Task<void> Client::migrate_learned_mappings(std::vector<corvana_core::LidPnMappingEntry> rows,
                                            std::vector<bool> migrate) {
    auto store = persistence_->backend();
    const std::size_t count = std::min(rows.size(), migrate.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (!migrate[i]) continue;
        const auto& row = rows[i];
        auto moving_list = migrate_device_registry_to_lid(row.phone_number, row.lid);
        co_await std::move(moving_list);
        auto moving_state = move_signal_state_to_lid(row.phone_number, row.lid);
        co_await std::move(moving_state);

        auto reading = store->get_tc_token(row.phone_number);
        auto token = co_await std::move(reading);
        if (!token) {
            log::warn(lid_pn_target, "tc token migration: reading PN-keyed token failed: {}",
                      token.error().to_string());
            continue;
        }
        if (!*token) continue;
        auto writing = store->store_received_tc_token(row.lid, std::move((*token)->token),
                                                      (*token)->token_timestamp);
        auto written = co_await std::move(writing);
        if (!written) {
            log::warn(lid_pn_target, "tc token migration: writing LID-keyed token failed: {}",
                      written.error().to_string());
            continue;
        }
        auto dropping = store->delete_tc_token(row.phone_number);
        auto dropped = co_await std::move(dropping);
        if (!dropped)
            log::warn(lid_pn_target, "tc token migration: dropping PN-keyed token failed: {}",
                      dropped.error().to_string());
    }
}

Task<void> Client::migrate_device_registry_to_lid(std::string phone_number, std::string lid) {
    auto store = persistence_->backend();
    auto locking = device_topology_->lock();
    auto held = co_await std::move(locking);
    auto reading = store->get_device_list(phone_number);
    auto stored = co_await std::move(reading);
    if (!stored) {
        log::warn(registry_target, "Failed to check for PN device registry entry: {}",
                  stored.error().to_string());
        co_return;
    }
    if (!*stored) co_return;
    log::info(registry_target, "Migrating device registry entry from PN {} to LID {} ({} devices)",
              fp(phone_number), fp(lid), (*stored)->devices.size());
    corvana_core::DeviceListRecord moved = std::move(**stored);
    moved.user = lid;
    auto shared = std::make_shared<const corvana_core::SharedDeviceListRecord>(
        corvana_core::device_list_record::from_stored(moved));
    auto updating = store->update_device_list(std::move(moved));
    auto updated = co_await std::move(updating);
    if (!updated) {
        device_topology_->record_change(phone_number, lid);
        log::warn(registry_target, "Failed to migrate device registry to LID: {}",
                  updated.error().to_string());
        co_return;
    }
    device_list_cache_->put_device_list(lid, std::move(shared));
    device_topology_->record_change(lid, phone_number);
    device_list_cache_->delete_device_list(phone_number);
    auto deleting = store->delete_device_list(phone_number);
    auto deleted = co_await std::move(deleting);
    if (!deleted)
        log::warn(registry_target, "Failed to delete PN-keyed device row during LID migration: {}",
                  deleted.error().to_string());
    device_list_cache_->delete_device_list(phone_number);
}

Task<void> Client::move_signal_state_to_lid(std::string phone_number, std::string lid) {
    auto store = persistence_->backend();
    auto asking = signal_cache_->has_state_for_user(phone_number, *store);
    auto has_state = co_await std::move(asking);
    // A failed question does not stop the move.
    if (has_state && !*has_state) co_return;
    auto moving =
        migrate_signal_state_to_lid(Jid(phone_number, JidServer::Pn), Jid(lid, JidServer::Lid));
    const auto plain = co_await std::move(moving);
    auto moving_hosted = migrate_signal_state_to_lid(Jid(phone_number, JidServer::Hosted),
                                                     Jid(lid, JidServer::HostedLid));
    const auto hosted = co_await std::move(moving_hosted);
    bool flush = plain.changed_anything() || hosted.changed_anything();
    if (!flush) {
        auto checking = signal_cache_->has_unflushed_state_for_user(phone_number);
        flush = co_await std::move(checking);
    }
    if (!flush) co_return;
    ClientStoreAdapter adapter(*this);
    auto flushing = adapter.flush_signal_cache();
    auto flushed = co_await std::move(flushing);
    if (!flushed)
        log::warn(lid_pn_target, "Failed to flush signal cache after migration: {}",
                  flushed.error().to_string());
}

Task<Jid> Client::get_lid_for_phone(Jid address) const {
    JidServer target;
    if (address.server == JidServer::Pn)
        target = JidServer::Lid;
    else if (address.server == JidServer::Hosted)
        target = JidServer::HostedLid;
    else
        co_return address;
    auto looking = lid_pn_cache_->get_lid_for_phone(std::string(address.user.view()));
    auto lid = co_await std::move(looking);
    if (!lid) co_return address;
    co_return Jid(*lid, target, address.agent, address.device, address.integrator);
}

Task<std::optional<Jid>> Client::counterpart_address(Jid address) const {
    if (address.server == JidServer::Lid) {
        auto looking = lid_pn_cache_->get_phone_for_lid(std::string(address.user.view()));
        auto phone = co_await std::move(looking);
        if (!phone) co_return std::nullopt;
        co_return Jid(*phone, JidServer::Pn, address.agent, address.device, address.integrator);
    }
    if (address.server == JidServer::Pn) {
        auto looking = lid_pn_cache_->get_lid_for_phone(std::string(address.user.view()));
        auto lid = co_await std::move(looking);
        if (!lid) co_return std::nullopt;
        co_return Jid(*lid, JidServer::Lid, address.agent, address.device, address.integrator);
    }
    co_return std::nullopt;
}

Task<Jid> Client::one_on_one_send_address(Jid address) const {
    const auto device = persistence_->get_device_snapshot();
    const bool lid_addressed = (device && device->lid_migrated) ||
                               ab_prop_enabled("lid_one_on_one_migration_enabled");
    if (lid_addressed) {
        auto mapping = get_lid_for_phone(std::move(address));
        auto mapped = co_await std::move(mapping);
        co_return mapped;
    }
    if (address.server != JidServer::Lid) co_return address;
    auto looking = counterpart_address(address);
    auto other = co_await std::move(looking);
    co_return other ? *other : address;
}

Task<Client::LidPnResult> Client::get_lid_pn_entry(Jid address) {
    if (address.server != JidServer::Pn && address.server != JidServer::Lid)
        co_return std::optional<LidPnEntry>{};
    auto loading =
        lid_pn_entry_lookup(std::string(address.user.view()), address.server == JidServer::Lid);
    auto loaded = co_await std::move(loading);
    co_return loaded;
}

Task<Client::LidPnResult> Client::lid_pn_entry_lookup(std::string user, bool is_lid) {
    std::optional<LidPnEntry> cached;
    if (is_lid) {
        auto peeking = lid_pn_cache_->peek_lid(user);
        cached = co_await std::move(peeking);
    } else {
        auto peeking = lid_pn_cache_->peek_phone(user);
        cached = co_await std::move(peeking);
    }
    if (cached) co_return cached;
    auto store = persistence_->backend();
    auto reading = is_lid ? store->get_lid_mapping(user) : store->get_pn_mapping(user);
    auto row = co_await std::move(reading);
    if (!row) co_return std::unexpected(Error::from(std::move(row.error())));
    if (!*row) co_return std::optional<LidPnEntry>{};
    LidPnEntry entry = entry_from_row(std::move(**row));
    {
        auto locking = lid_pn_cache_->mutation_lock();
        auto held = co_await std::move(locking);
        LidPnEntry adding_entry = entry;
        auto adding = lid_pn_cache_->add_mapping(std::move(adding_entry), true);
        co_await std::move(adding);
    }
    co_return std::optional<LidPnEntry>(std::move(entry));
}

namespace {

struct LidSpec {
    corvana_core::LidRequest request;
    corvana_core::InfoQuery build_iq() const {
        auto query = corvana_core::usync::build_lid_iq(request);
        return query ? std::move(*query) : corvana_core::InfoQuery{};
    }
    std::expected<std::vector<corvana_core::LidPair>, Error> parse_response(
        const corvana_binary::Node& answer) const {
        return corvana_core::usync::parse_lid_response(answer.as_ref());
    }
};

}  // namespace

void Client::spawn_lid_reconcile(std::vector<std::string> phone_numbers) {
    if (phone_numbers.empty() || client_shutdown_->has_fired()) return;
    auto self = weak_from_this().lock();
    if (!self) return;
    std::vector<Jid> addresses;
    addresses.reserve(phone_numbers.size());
    for (auto& phone : phone_numbers) addresses.emplace_back(phone, JidServer::Pn);
    runtime_.spawn(reconcile_lid_pn(std::move(self), std::move(addresses)));
}

Task<void> Client::reconcile_lid_pn(std::shared_ptr<Client> self, std::vector<Jid> addresses) {
    LidSpec spec;
    spec.request.sid = self->generate_request_id();
    spec.request.users = std::move(addresses);
    auto querying = self->execute_iq(std::move(spec));
    auto answer = co_await std::move(querying);
    if (!answer) {
        log::debug(lid_pn_target, "LID reconcile usync query failed: {}",
                   answer.error().to_string());
        co_return;
    }
    for (auto& pair : *answer) {
        auto learning =
            self->add_lid_pn_mapping(pair.lid_user, pair.pn_user, LearningSource::Usync);
        auto learned = co_await std::move(learning);
        if (!learned)
            log::warn(lid_pn_target, "LID reconcile persist failed for {} -> {}: {}",
                      fp(pair.pn_user), fp(pair.lid_user), learned.error().to_string());
    }
}

}  // namespace corvana
