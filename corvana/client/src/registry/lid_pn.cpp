#include <fmt/format.h>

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

bool refusable(LearningSource source) {
    return source == LearningSource::Pairing || source == LearningSource::DeviceNotification ||
           source == LearningSource::Other;
}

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

}  // namespace

Task<LearnedMapping> Client::learn_lid_pn_pair(std::string lid, std::string phone_number,
                                               LearningSource source,
                                               const LidPnCache::UpdateGuard&) {
    auto& cache = *lid_pn_cache_;
    auto checking = cache.get_entry(phone_number, lid);
    const bool settled = co_await std::move(checking);
    if (settled) co_return LearnedMapping{LearnedMapping::Unchanged{}};
    auto finding_lid = cache.get_lid_for_phone(phone_number);
    const auto lid_of_phone = co_await std::move(finding_lid);
    auto finding_phone = cache.get_phone_for_lid(lid);
    const auto phone_of_lid = co_await std::move(finding_phone);
    if (lid_of_phone == lid || (!lid_of_phone && phone_of_lid == phone_number)) {
        auto loading = cache.load_from_store(phone_number, lid);
        const bool stored = co_await std::move(loading);
        auto peeking_phone = cache.peek_phone(phone_number);
        auto existing = co_await std::move(peeking_phone);
        if (!existing) {
            auto peeking_lid = cache.peek_lid(lid);
            existing = co_await std::move(peeking_lid);
        }
        if (!existing) co_return LearnedMapping{LearnedMapping::Unchanged{}};
        auto adding = cache.add_mapping(*existing);
        co_await std::move(adding);
        co_return LearnedMapping{LearnedMapping::Learned{*existing->lid, *existing->phone_number,
                                                         existing->created_at,
                                                         existing->learning_source, !stored}};
    }
    if (phone_of_lid && refusable(source))
        co_return LearnedMapping{LearnedMapping::Reconcile{std::move(phone_number)}};
    const std::int64_t created_at = created_at_for(source);
    auto adding = cache.add_mapping(entry_of(lid, phone_number, created_at, source));
    co_await std::move(adding);
    co_return LearnedMapping{
        LearnedMapping::Learned{lid, phone_number, created_at, source, !lid_of_phone}};
}

Task<std::expected<void, Error>> Client::add_lid_pn_mapping(std::string lid,
                                                            std::string phone_number,
                                                            LearningSource source) {
    auto checking = lid_pn_cache_->get_entry(phone_number, lid);
    const bool settled = co_await std::move(checking);
    if (settled) co_return std::expected<void, Error>{};
    LearnedMapping outcome;
    {
        auto locking = lid_pn_cache_->mutation_lock();
        auto held = co_await std::move(locking);
        auto learning = learn_lid_pn_pair(lid, phone_number, source, held);
        outcome = co_await std::move(learning);
    }
    if (auto* reconcile = std::get_if<LearnedMapping::Reconcile>(&outcome.value)) {
        std::vector<std::string> phones;
        phones.push_back(std::move(reconcile->phone_number));
        spawn_lid_reconcile(std::move(phones));
        co_return std::expected<void, Error>{};
    }
    auto* learned = std::get_if<LearnedMapping::Learned>(&outcome.value);
    if (!learned) co_return std::expected<void, Error>{};
    LearnedMapping::Learned to_persist = std::move(*learned);
    auto persisting = persist_learned_mapping(std::move(to_persist));
    auto persisted = co_await std::move(persisting);
    co_return persisted;
}

Task<std::expected<void, Error>> Client::persist_learned_mapping(LearnedMapping::Learned learned) {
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
    auto migrating = migrate_to_lid(learned.phone_number, learned.lid);
    co_await std::move(migrating);
    co_return std::expected<void, Error>{};
}

Task<void> Client::migrate_to_lid(std::string phone_number, std::string lid) {
    auto store = persistence_->backend();
    {
        auto locking = device_topology_->lock();
        auto held = co_await std::move(locking);
        auto reading = store->get_device_list(phone_number);
        auto stored = co_await std::move(reading);
        if (!stored) {
            log::warn(registry_target, "Failed to check for PN device registry entry: {}",
                      stored.error().to_string());
        } else if (*stored) {
            log::info(registry_target,
                      "Migrating device registry entry from PN {} to LID {} ({} devices)",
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
            } else {
                device_list_cache_->put_device_list(lid, std::move(shared));
                device_topology_->record_change(lid, phone_number);
                device_list_cache_->delete_device_list(phone_number);
                auto deleting = store->delete_device_list(phone_number);
                auto deleted = co_await std::move(deleting);
                if (!deleted)
                    log::warn(registry_target,
                              "Failed to delete PN-keyed device row during LID migration: {}",
                              deleted.error().to_string());
                device_list_cache_->delete_device_list(phone_number);
            }
        }
    }

    auto asking = signal_cache_->has_state_for_user(phone_number, *store);
    auto has_state = co_await std::move(asking);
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
    auto finding = lid_pn_cache_->get_lid_for_phone(std::string(address.user.view()));
    auto lid = co_await std::move(finding);
    if (!lid) co_return address;
    co_return Jid(*lid, target, address.agent, address.device, address.integrator);
}

Task<std::optional<std::string>> Client::get_counterpart_user(Jid address) const {
    if (address.server == JidServer::Lid) {
        auto finding = lid_pn_cache_->get_phone_for_lid(std::string(address.user.view()));
        co_return co_await std::move(finding);
    }
    if (address.server == JidServer::Pn) {
        auto finding = lid_pn_cache_->get_lid_for_phone(std::string(address.user.view()));
        co_return co_await std::move(finding);
    }
    co_return std::nullopt;
}

Task<std::expected<std::optional<LidPnEntry>, Error>> Client::get_lid_pn_entry(Jid address) {
    if (address.server != JidServer::Pn && address.server != JidServer::Lid)
        co_return std::optional<LidPnEntry>{};
    auto loading =
        load_lid_pn_entry(std::string(address.user.view()), address.server == JidServer::Lid);
    auto loaded = co_await std::move(loading);
    co_return loaded;
}

Task<std::expected<std::optional<LidPnEntry>, Error>> Client::load_lid_pn_entry(std::string user,
                                                                                bool is_lid) {
    auto peeking = is_lid ? lid_pn_cache_->peek_lid(user) : lid_pn_cache_->peek_phone(user);
    auto cached = co_await std::move(peeking);
    if (cached) co_return cached;
    auto store = persistence_->backend();
    auto reading = is_lid ? store->get_lid_mapping(user) : store->get_pn_mapping(user);
    auto row = co_await std::move(reading);
    if (!row) co_return std::unexpected(Error::from(std::move(row.error())));
    if (!*row) co_return std::optional<LidPnEntry>{};
    LidPnEntry entry = entry_from_row(std::move(**row));
    auto locking = lid_pn_cache_->mutation_lock();
    auto held = co_await std::move(locking);
    auto adding = lid_pn_cache_->add_mapping(entry);
    co_await std::move(adding);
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
    runtime_.spawn(reconcile_lid_pn(std::move(self), std::move(phone_numbers)));
}

Task<void> Client::reconcile_lid_pn(std::shared_ptr<Client> self,
                                    std::vector<std::string> phone_numbers) {
    LidSpec spec;
    spec.request.sid = self->generate_request_id();
    for (const auto& phone : phone_numbers) spec.request.users.emplace_back(phone, JidServer::Pn);
    auto querying = self->execute_iq(std::move(spec));
    auto answer = co_await std::move(querying);
    if (!answer) {
        log::warn(lid_pn_target, "LID reconcile usync query failed: {}",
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

Task<void> Client::persist_lid_pn_batch(std::shared_ptr<Client> self,
                                        std::vector<LearnedMapping::Learned> learned) {
    std::vector<corvana_core::LidPnMappingEntry> rows;
    rows.reserve(learned.size());
    for (const auto& mapping : learned) rows.push_back(row_of(mapping));
    auto store = self->persistence()->backend();
    auto writing = store->put_lid_mappings(std::move(rows));
    auto written = co_await std::move(writing);
    if (!written) {
        log::warn(lid_pn_target, "Background LID-PN batch persist failed: {}",
                  written.error().to_string());
        co_return;
    }
    for (const auto& mapping : learned) {
        auto noting = self->lid_pn_cache_->persist_entry(mapping.phone_number, mapping.lid);
        co_await std::move(noting);
        if (!mapping.first_lid) continue;
        auto migrating = self->migrate_to_lid(mapping.phone_number, mapping.lid);
        co_await std::move(migrating);
    }
}

}  // namespace corvana
