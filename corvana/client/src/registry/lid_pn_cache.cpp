#include "corvana/registry/lid_pn_cache.hpp"

#include <array>

#include <openssl/evp.h>

namespace corvana {

using corvana_runtime::Task;

namespace {

template <class V>
PortableCacheConfig<V> index_config(std::optional<std::uint64_t> capacity,
                                    std::optional<std::chrono::nanoseconds> time_to_live) {
    PortableCacheConfig<V> config;
    config.max_capacity = capacity;
    config.time_to_live = time_to_live;
    return config;
}

}  // namespace

LidPnCache::LidPnCache(std::optional<std::uint64_t> capacity,
                       std::optional<std::chrono::nanoseconds> time_to_live,
                       std::shared_ptr<DeviceTopology> topology)
    : by_lid_(index_config<SharedEntry>(capacity, time_to_live)),
      by_pn_(index_config<SharedEntry>(capacity, time_to_live)),
      pn_to_lid_text_(index_config<std::string>(capacity, time_to_live)),
      contact_hashes_(index_config<std::string>(capacity, time_to_live)),
      tracking_((!capacity || *capacity == PortableCacheConfig<SharedEntry>::unbounded) &&
                !time_to_live),
      topology_(std::move(topology)) {}

void LidPnCache::attach_topology(std::shared_ptr<DeviceTopology> topology) {
    std::lock_guard lock(topology_mutex_);
    if (!topology_) topology_ = std::move(topology);
}

Task<std::optional<std::string>> LidPnCache::get_lid_for_phone(std::string phone_user) const {
    auto found = by_pn_.get(phone_user);
    if (!found || !*found) co_return std::nullopt;
    co_return *(*found)->lid;
}

Task<std::optional<std::string>> LidPnCache::get_phone_for_lid(std::string lid_user) const {
    auto found = by_lid_.get(lid_user);
    if (!found || !*found) co_return std::nullopt;
    co_return *(*found)->phone_number;
}

Task<std::optional<LidPnEntry>> LidPnCache::peek_phone(std::string phone_user) const {
    auto found = by_pn_.get(phone_user);
    if (!found || !*found) co_return std::nullopt;
    co_return **found;
}

Task<std::optional<LidPnEntry>> LidPnCache::peek_lid(std::string lid_user) const {
    auto found = by_lid_.get(lid_user);
    if (!found || !*found) co_return std::nullopt;
    co_return **found;
}

Task<bool> LidPnCache::load_from_store(std::string phone_user, std::string lid_user) const {
    auto held = pn_to_lid_text_.get(phone_user);
    co_return held && *held == lid_user;
}

Task<void> LidPnCache::persist_entry(std::string phone_user, std::string lid_user) {
    pn_to_lid_text_.insert(std::move(phone_user), std::move(lid_user));
    co_return;
}

Task<bool> LidPnCache::get_entry(std::string phone_user, std::string lid_user) const {
    auto settling = load_from_store(phone_user, lid_user);
    const bool settled = co_await std::move(settling);
    if (!settled) co_return false;
    auto by_phone = by_pn_.get(phone_user);
    if (!by_phone || !*by_phone || *(*by_phone)->lid != lid_user) co_return false;
    auto by_lid = by_lid_.get(lid_user);
    co_return by_lid && *by_lid && *(*by_lid)->phone_number == phone_user;
}

Task<void> LidPnCache::add_mapping(LidPnEntry entry, bool notify_topology) {
    const std::string& lid = *entry.lid;
    const std::string& phone = *entry.phone_number;
    auto peeking_phone = peek_phone(phone);
    auto current_pn = co_await std::move(peeking_phone);
    auto peeking_lid = peek_lid(lid);
    auto current_lid = co_await std::move(peeking_lid);
    const bool pn_newer = current_pn && current_pn->created_at > entry.created_at;
    if (current_lid && *current_lid->phone_number == phone &&
        ((current_pn && *current_pn->lid == lid) || pn_newer))
        co_return;

    if (tracking_) {
        tracker_.begin_write(lid);
        tracker_.begin_write(phone);
        if (current_pn) tracker_.begin_write(*current_pn->lid);
        if (current_lid) tracker_.begin_write(*current_lid->phone_number);
    }
    auto shared = std::make_shared<const LidPnEntry>(entry);
    by_lid_.insert(lid, shared);
    contact_hashes_.insert(contact_hash(lid), lid);
    if (!pn_newer) {
        contact_hashes_.insert(contact_hash(phone), lid);
        by_pn_.insert(phone, shared);
    }
    std::shared_ptr<DeviceTopology> topology;
    {
        std::lock_guard lock(topology_mutex_);
        topology = topology_;
    }
    if (notify_topology && topology) topology->record_change(lid, phone);
    if (tracking_) {
        const int begun = 2 + (current_pn ? 1 : 0) + (current_lid ? 1 : 0);
        for (int i = 0; i < begun; ++i) tracker_.end_write();
    }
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
    return contact_hashes_.get(hash);
}

}  // namespace corvana
