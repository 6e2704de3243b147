// The group routing-information cache: a copy in memory for sending, a JSON record in the
// store that survives restarts. Both are written and dropped together; failures are logged and
// swallowed, so the memory copy may run ahead of the stored one.

#include <utility>

#include "corvana/client.hpp"
#include "corvana_json/group_routing_json.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_binary::Jid;
using corvana_runtime::Task;

namespace {

constexpr std::string_view group_cache_groups_target = "corvana::features::groups";
constexpr std::string_view group_cache_accessors_target = "corvana::client::accessors";

}  // namespace

Client::GroupCache& Client::group_cache() {
    std::lock_guard lock(group_cache_mutex_);
    if (!group_cache_) {
        log::debug(group_cache_accessors_target, "Initializing Group Cache for the first time.");
        const CacheEntryConfig& config = cache_config_.group_cache;
        group_cache_ = std::make_shared<GroupCache>(
            PortableCacheConfig<SharedGroupRouting>{bound_of(config), config.time_to_live});
    }
    return *group_cache_;
}

std::shared_ptr<Client::GroupCache> Client::group_cache_if_created() const {
    std::lock_guard lock(group_cache_mutex_);
    return group_cache_;
}

Task<void> Client::store_group_cache(Jid group, SharedGroupRouting info) {
    const std::string key = group.to_string();
    auto encoded = corvana_json::group_routing_json::encode(info->to_de());
    if (!encoded) {
        log::warn(group_cache_groups_target, "Failed to serialize group metadata for {}: {}", key,
                  encoded.error());
    } else {
        auto store = persistence_->backend();
        corvana_core::StoredBytes bytes(encoded->begin(), encoded->end());
        auto writing = store->put_group_metadata(key, std::move(bytes));
        auto written = co_await std::move(writing);
        if (!written)
            log::warn(group_cache_groups_target, "Failed to persist group metadata for {}: {}", key,
                      written.error().to_string());
    }
    group_cache().insert(key, std::move(info));
}

Task<void> Client::invalidate_group_cache(Jid group) {
    const std::string key = group.to_string();
    group_cache().invalidate(key);
    auto store = persistence_->backend();
    auto deleting = store->delete_group_metadata(key);
    auto deleted = co_await std::move(deleting);
    if (!deleted)
        log::warn(group_cache_groups_target,
                  "Failed to invalidate persisted group metadata for {}: {}", key,
                  deleted.error().to_string());
}

}  // namespace corvana
