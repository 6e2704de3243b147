#include <fmt/format.h>

#include "corvana/client.hpp"
#include "corvana/registry/lid_pn_cache.hpp"
#include "corvana_core/store/protocol_record_store.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_runtime::Error;
using corvana_runtime::Task;

namespace {

constexpr std::string_view lid_refresh_target = "corvana::client::lid_pn";

}  // namespace

std::size_t Client::LidRefreshKeyHash::operator()(const LidRefreshKey& key) const {
    return std::hash<std::string>{}(key.second) ^ (std::hash<std::uint64_t>{}(key.first) << 1);
}

Client::LidRefreshSlot::~LidRefreshSlot() {
    if (client_) client_->end_lid_refresh(key_);
}

std::optional<Client::LidRefreshSlot> Client::begin_lid_refresh(LidRefreshKey key) {
    std::lock_guard lock(lid_refresh_mutex_);
    if (!lid_refreshes_.insert(key).second) return std::nullopt;
    return std::optional<LidRefreshSlot>(std::in_place, this, std::move(key));
}

void Client::end_lid_refresh(const LidRefreshKey& key) {
    std::lock_guard lock(lid_refresh_mutex_);
    lid_refreshes_.erase(key);
    // A burst of refreshes must not leave a large empty table behind.
    const std::size_t room = lid_refreshes_.bucket_count();
    if (room > 32 && lid_refreshes_.size() < room / 4) lid_refreshes_.rehash(lid_refreshes_.size() * 2);
}

std::size_t Client::lid_refreshes_in_flight() const {
    std::lock_guard lock(lid_refresh_mutex_);
    return lid_refreshes_.size();
}

std::size_t Client::lid_refresh_room() const {
    std::lock_guard lock(lid_refresh_mutex_);
    return lid_refreshes_.bucket_count();
}

Task<void> Client::refresh_lid(std::shared_ptr<Client> self, Jid from) {
    std::optional<Jid> target;
    if (from.server == JidServer::Pn || from.server == JidServer::Hosted) {
        target = from;
    } else if (from.server == JidServer::Lid || from.server == JidServer::HostedLid) {
        auto looking = self->lid_pn_cache_->get_phone_for_lid(std::string(from.user.view()));
        auto phone = co_await std::move(looking);
        if (phone)
            target = Jid(*phone, from.server == JidServer::Lid ? JidServer::Pn : JidServer::Hosted);
    }
    if (!target) {
        log::debug(lid_refresh_target, "refresh_lid: no phone number to refresh {} under",
                   from.to_string());
        co_return;
    }
    auto slot = self->begin_lid_refresh({self->connection_generation(), target->to_string()});
    if (!slot) co_return;
    std::vector<Jid> addresses;
    addresses.push_back(std::move(*target));
    auto reconciling = reconcile_lid_pn(self, std::move(addresses));
    co_await std::move(reconciling);
}

Task<std::expected<void, Error>> Client::warm_up_lid_pn_cache() {
    auto store = persistence_->backend();
    auto reading = store->get_all_lid_mappings();
    auto rows = co_await std::move(reading);
    if (!rows) co_return std::unexpected(Error::from(std::move(rows.error())));
    if (rows->empty()) {
        log::debug(lid_refresh_target, "LID-PN cache warm-up: no entries found in storage");
        co_return std::expected<void, Error>{};
    }
    auto warming = lid_pn_cache_->warm_up(std::move(*rows));
    co_await std::move(warming);
    co_return std::expected<void, Error>{};
}

}  // namespace corvana
