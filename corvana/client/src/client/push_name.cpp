#include <memory>
#include <string>
#include <utility>

#include "corvana/client.hpp"
#include "corvana/client/hooks.hpp"
#include "corvana_core/events/client_event.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_runtime::Task;

namespace {

constexpr std::string_view accessors_target = "corvana::client::accessors";

// Holds the client until the presence is out; its failure stays here.
Task<void> announce_presence_after_rename(std::shared_ptr<Client> client) {
    auto sent = co_await client->hooks().post_login->send_presence(*client);
    if (!sent) {
        log::warn(accessors_target, "Failed to send presence after push name update: {}",
                  sent.error().debug_string());
    } else if (*sent) {
        log::debug(accessors_target, "Sent presence after push name update.");
    }
}

}  // namespace

Task<std::expected<void, corvana_runtime::Error>> Client::set_push_name(std::string name) {
    std::string old_name = persistence_->get_device_snapshot()->push_name;
    if (old_name == name) co_return std::expected<void, corvana_runtime::Error>{};
    log::debug(accessors_target, "Updating push name");
    corvana_core::DeviceChange change{corvana_core::DeviceChange::SetPushName{name}};
    auto updated = persistence_->update_device(std::move(change));
    co_await std::move(updated);
    event_bus_->dispatch(corvana_core::ClientEvent{
        corvana_core::event::SelfPushNameUpdated{false, std::move(old_name), name}});
    runtime_.spawn_detached(announce_presence_after_rename(shared_from_this()));
    co_return std::expected<void, corvana_runtime::Error>{};
}

}  // namespace corvana
