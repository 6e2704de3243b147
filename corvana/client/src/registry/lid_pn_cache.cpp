#include "corvana/registry/lid_pn_cache.hpp"

#include <array>

#include <openssl/evp.h>

namespace corvana {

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

std::optional<std::string> LidPnCache::get_lid_for_phone(std::string_view phone_user) const {
    auto found = by_pn_.get(std::string(phone_user));
    if (!found || !*found) return std::nullopt;
    return *(*found)->lid;
}

std::optional<std::string> LidPnCache::get_phone_for_lid(std::string_view lid_user) const {
    auto found = by_lid_.get(std::string(lid_user));
    if (!found || !*found) return std::nullopt;
    return *(*found)->phone_number;
}

std::optional<LidPnEntry> LidPnCache::peek_phone(std::string_view phone_user) const {
    auto found = by_pn_.get(std::string(phone_user));
    if (!found || !*found) return std::nullopt;
    return **found;
}

std::optional<LidPnEntry> LidPnCache::peek_lid(std::string_view lid_user) const {
    auto found = by_lid_.get(std::string(lid_user));
    if (!found || !*found) return std::nullopt;
    return **found;
}

bool LidPnCache::text_index_holds(std::string_view phone_user, std::string_view lid_user) const {
    auto held = pn_to_lid_text_.get(std::string(phone_user));
    return held && *held == lid_user;
}

void LidPnCache::put_text_index(std::string_view phone_user, std::string_view lid_user) {
    pn_to_lid_text_.insert(std::string(phone_user), std::string(lid_user));
}

bool LidPnCache::has_mapping(std::string_view phone_user, std::string_view lid_user) const {
    auto by_pn = peek_phone(phone_user);
    if (!by_pn || *by_pn->lid != lid_user) return false;
    auto by_lid = peek_lid(lid_user);
    if (!by_lid || *by_lid->phone_number != phone_user) return false;
    return text_index_holds(phone_user, lid_user);
}

void LidPnCache::add_mapping(const LidPnEntry& entry, const UpdateGuard&) {
    const std::string& lid = *entry.lid;
    const std::string& phone = *entry.phone_number;
    auto current_pn = peek_phone(phone);
    auto current_lid = peek_lid(lid);
    const bool pn_newer = current_pn && current_pn->created_at > entry.created_at;
    if (current_lid && *current_lid->phone_number == phone &&
        ((current_pn && *current_pn->lid == lid) || pn_newer))
        return;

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
    if (topology) topology->record_change(lid, phone);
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

void LidPnCache::evict_expired() {
    by_lid_.evict_expired();
    by_pn_.evict_expired();
    contact_hashes_.evict_expired();
}

}  // namespace corvana
