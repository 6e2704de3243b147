#include "corvana/registry/lid_pn_cache.hpp"

#include <array>

#include <openssl/evp.h>

#include "corvana_core/store/protocol_record_store.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/time.hpp"

#include <fmt/format.h>

namespace corvana {

namespace {

constexpr std::string_view lid_pn_cache_target = "corvana::lid_pn_cache";

template <class V>
PortableCacheConfig<V> lid_pn_index_config(std::optional<std::uint64_t> capacity,
                                           std::optional<std::chrono::nanoseconds> time_to_live) {
    PortableCacheConfig<V> config;
    config.max_capacity = capacity;
    config.time_to_live = time_to_live;
    return config;
}

std::string lid_pn_elapsed_text(std::chrono::nanoseconds elapsed) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    return fmt::format("{}.{:03}ms", micros / 1000, micros % 1000);
}

}  // namespace

std::expected<std::string, std::string> CacheRecord<std::shared_ptr<const LidPnEntry>>::encode(
    const std::shared_ptr<const LidPnEntry>& entry) {
    if (!entry || !entry->lid || !entry->phone_number) return std::unexpected("empty entry");
    corvana_json::LidPnEntry record{*entry->lid, *entry->phone_number, entry->created_at,
                                    entry->learning_source};
    return corvana_json::lid_pn_json::write(record);
}

std::expected<std::shared_ptr<const LidPnEntry>, std::string>
CacheRecord<std::shared_ptr<const LidPnEntry>>::decode(std::string_view text) {
    auto read = corvana_json::lid_pn_json::read(text);
    if (!read) return std::unexpected(read.error().to_string());
    return std::make_shared<const LidPnEntry>(
        LidPnEntry{std::make_shared<const std::string>(std::move(read->lid)),
                   std::make_shared<const std::string>(std::move(read->phone_number)),
                   read->created_at, read->learning_source});
}

LidPnCache::LidPnCache(std::optional<std::uint64_t> capacity,
                       std::optional<std::chrono::nanoseconds> time_to_live,
                       std::shared_ptr<DeviceTopology> topology,
                       std::shared_ptr<CacheStoreBackend> store)
    : by_lid_(lid_pn_index_config<SharedEntry>(capacity, time_to_live), store, "lid_pn_by_lid"),
      by_pn_(lid_pn_index_config<SharedEntry>(capacity, time_to_live), store, "lid_pn_by_pn"),
      contact_hashes_(lid_pn_index_config<std::string>(capacity, time_to_live)),
      migrated_(lid_pn_index_config<std::string>(capacity, time_to_live)),
      tracking_(!store &&
                (!capacity || *capacity == PortableCacheConfig<SharedEntry>::unbounded) &&
                !time_to_live),
      topology_(std::move(topology)) {}

void LidPnCache::attach_topology(std::shared_ptr<DeviceTopology> topology) {
    std::lock_guard lock(topology_mutex_);
    if (!topology_) topology_ = std::move(topology);
}

std::shared_ptr<DeviceTopology> LidPnCache::topology() const {
    std::lock_guard lock(topology_mutex_);
    return topology_;
}

corvana_runtime::Task<std::optional<std::string>> LidPnCache::get_lid_for_phone(
    std::string phone_user) const {
    auto reading = by_pn_.get(std::move(phone_user));
    auto found = co_await std::move(reading);
    if (!found || !*found) co_return std::nullopt;
    co_return std::optional<std::string>(*(*found)->lid);
}

corvana_runtime::Task<std::optional<std::string>> LidPnCache::get_phone_for_lid(
    std::string lid_user) const {
    auto reading = by_lid_.get(std::move(lid_user));
    auto found = co_await std::move(reading);
    if (!found || !*found) co_return std::nullopt;
    co_return std::optional<std::string>(*(*found)->phone_number);
}

corvana_runtime::Task<std::optional<LidPnEntry>> LidPnCache::peek_phone(
    std::string phone_user) const {
    auto reading = by_pn_.get(std::move(phone_user));
    auto found = co_await std::move(reading);
    if (!found || !*found) co_return std::nullopt;
    co_return std::optional<LidPnEntry>(**found);
}

corvana_runtime::Task<std::optional<LidPnEntry>> LidPnCache::peek_lid(std::string lid_user) const {
    auto reading = by_lid_.get(std::move(lid_user));
    auto found = co_await std::move(reading);
    if (!found || !*found) co_return std::nullopt;
    co_return std::optional<LidPnEntry>(**found);
}

corvana_runtime::Task<bool> LidPnCache::load_from_store(std::string phone_user,
                                                        std::string lid_user) const {
    auto reading = migrated_.get(std::move(phone_user));
    auto held = co_await std::move(reading);
    co_return held && *held == lid_user;
}

corvana_runtime::Task<void> LidPnCache::persist_entry(std::string phone_user,
                                                      std::string lid_user) {
    auto writing = migrated_.set(std::move(phone_user), std::move(lid_user));
    co_await std::move(writing);
}

corvana_runtime::Task<bool> LidPnCache::get_entry(std::string phone_user,
                                                  std::string lid_user) const {
    auto checking = load_from_store(phone_user, lid_user);
    const bool migrated = co_await std::move(checking);
    if (!migrated) co_return false;
    auto by_phone = by_pn_.get(phone_user);
    auto phone_entry = co_await std::move(by_phone);
    if (!phone_entry || !*phone_entry || *(*phone_entry)->lid != lid_user) co_return false;
    auto by_lid = by_lid_.get(lid_user);
    auto lid_entry = co_await std::move(by_lid);
    co_return lid_entry && *lid_entry && *(*lid_entry)->phone_number == phone_user;
}

corvana_runtime::Task<void> LidPnCache::add_mapping(LidPnEntry entry, bool notify_topology) {
    const std::string lid = *entry.lid;
    const std::string phone = *entry.phone_number;
    auto reading_pn = by_pn_.get(phone);
    const auto current_pn = co_await std::move(reading_pn);
    auto reading_lid = by_lid_.get(lid);
    const auto current_lid = co_await std::move(reading_lid);
    const SharedEntry* pn_entry = current_pn && *current_pn ? &*current_pn : nullptr;
    const SharedEntry* lid_entry = current_lid && *current_lid ? &*current_lid : nullptr;
    // An equal time counts as newer, so the latest learner of the same second wins.
    const bool newer = !pn_entry || (*pn_entry)->created_at <= entry.created_at;
    const bool in_place = lid_entry && *(*lid_entry)->phone_number == phone &&
                          (!newer || (pn_entry && *(*pn_entry)->lid == lid));

    const bool tracked = tracking_ && !in_place;
    if (tracked) {
        std::vector<std::string_view> keys{lid, phone};
        if (pn_entry) keys.push_back(*(*pn_entry)->lid);
        if (lid_entry) keys.push_back(*(*lid_entry)->phone_number);
        tracker_.begin_write(keys);
    }

    auto shared = std::make_shared<const LidPnEntry>(std::move(entry));
    auto storing_lid = by_lid_.set(lid, shared);
    co_await std::move(storing_lid);
    if (auto* hashes = contact_hashes_.local()) hashes->insert(contact_hash(lid), lid);
    if (newer) {
        if (auto* hashes = contact_hashes_.local()) hashes->insert(contact_hash(phone), lid);
        auto storing_pn = by_pn_.set(phone, shared);
        co_await std::move(storing_pn);
    }
    if (notify_topology && topology_suppression() == 0)
        if (auto linked = topology()) linked->record_change(lid, phone);
    if (tracked) tracker_.end_write();
}

corvana_runtime::Task<void> LidPnCache::warm_up(std::vector<corvana_core::LidPnMappingEntry> rows) {
    auto locking = mutation_lock();
    auto held = co_await std::move(locking);
    const auto started = corvana_runtime::time::provider().now();
    std::vector<std::string> texts;
    texts.reserve(rows.size() * 2);
    std::size_t count = 0;
    for (auto& row : rows) {
        auto source = corvana_json::learning_source_json::from_str(row.learning_source);
        LidPnEntry entry{std::make_shared<const std::string>(row.lid),
                         std::make_shared<const std::string>(row.phone_number), row.created_at,
                         source ? *source : corvana_core::LearningSource::Other};
        auto adding = add_mapping(std::move(entry), false);
        co_await std::move(adding);
        texts.push_back(row.lid);
        texts.push_back(row.phone_number);
        auto reading = by_pn_.get(row.phone_number);
        auto current = co_await std::move(reading);
        if (current && *current && *(*current)->lid == row.lid) {
            auto persisting = persist_entry(row.phone_number, row.lid);
            co_await std::move(persisting);
        }
        ++count;
    }
    if (!texts.empty() && topology_suppression() == 0) {
        if (auto linked = topology()) {
            std::vector<std::string_view> views(texts.begin(), texts.end());
            linked->record_change(DeviceTopology::keys_of(views));
        }
    }
    if (corvana_runtime::log::enabled(corvana_runtime::log::Level::Debug, lid_pn_cache_target)) {
        const auto elapsed = corvana_runtime::time::provider().now() - started;
        corvana_runtime::log::debug(lid_pn_cache_target, "LID-PN cache warmed up with {} entries in {}",
                                    count, lid_pn_elapsed_text(elapsed));
    }
}

void LidPnCache::evict_expired() {
    by_lid_.evict_expired();
    by_pn_.evict_expired();
    contact_hashes_.evict_expired();
}

std::uint32_t LidPnCache::contact_hash(std::string_view user) {
    static constexpr std::string_view suffix = "RV_ADD_NOTIF";
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    EVP_DigestUpdate(context, user.data(), user.size());
    EVP_DigestUpdate(context, suffix.data(), suffix.size());
    EVP_DigestFinal_ex(context, digest.data(), &length);
    EVP_MD_CTX_free(context);
    return std::uint32_t(digest[0]) << 16 | std::uint32_t(digest[1]) << 8 | digest[2];
}

std::optional<std::string> LidPnCache::lid_for_contact_hash(std::uint32_t hash) const {
    const auto* hashes = contact_hashes_.local();
    return hashes ? hashes->get(hash) : std::nullopt;
}

}  // namespace corvana
