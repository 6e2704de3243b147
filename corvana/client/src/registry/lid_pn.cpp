#include "corvana/registry/lid_pn_cache.hpp"

#include "corvana/client.hpp"

namespace corvana {

std::optional<std::string> LidPnCache::get_lid_for_phone(std::string_view phone_user) const {
    std::lock_guard lock(mutex_);
    auto found = by_pn_.find(std::string(phone_user));
    if (found == by_pn_.end()) return std::nullopt;
    return *found->second.lid;
}

std::optional<std::string> LidPnCache::get_phone_for_lid(std::string_view lid_user) const {
    std::lock_guard lock(mutex_);
    auto found = by_lid_.find(std::string(lid_user));
    if (found == by_lid_.end()) return std::nullopt;
    return *found->second.phone_number;
}

corvana_runtime::Task<std::expected<void, corvana_runtime::Error>> Client::add_lid_pn_mapping(
    std::string, std::string, corvana_core::LearningSource) {
    co_return std::expected<void, corvana_runtime::Error>{};
}

corvana_runtime::Task<void> Client::invalidate_device_lists(std::vector<corvana_binary::Jid>) {
    co_return;
}

}  // namespace corvana
