#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "corvana/client.hpp"
#include "corvana/client/iq_requests.hpp"
#include "corvana_binary/binary.hpp"
#include "corvana_core/iq/blocklist.hpp"
#include "corvana_core/iq/server_config.hpp"
#include "corvana_core/iq/privacy.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using namespace boost::asio::experimental::awaitable_operators;
using corvana_core::IqError;
using corvana_runtime::Task;

namespace {

constexpr std::string_view init_target = "corvana::client::node_io";
constexpr std::string_view iq_ops_target = "corvana::client::iq_ops";
constexpr std::string_view lid_pn_target = "corvana::client::lid_pn";
constexpr std::string_view blocking_target = "Blocking";
constexpr std::string_view init_usync_target = "corvana::usync";

corvana_binary::Jid init_server_jid() {
    return corvana_binary::Jid("", corvana_binary::JidServer::Pn);
}

struct BlocklistSpec {
    corvana_core::InfoQuery build_iq() const {
        return corvana_core::InfoQuery::get("blocklist", init_server_jid(), std::nullopt);
    }
    std::expected<std::vector<corvana_core::blocklist::BlocklistEntry>, corvana_runtime::Error>
    parse_response(const corvana_binary::Node& answer) const {
        return corvana_core::blocklist::parse_items(answer.as_ref());
    }
};

using PrivacyResult = std::expected<std::vector<corvana_core::privacy::PrivacySetting>, IqError>;

Task<void> fetch_blocklist(Client& client, std::optional<IqError>& failure) {
    log::debug(blocking_target, "Fetching blocklist...");
    auto items = co_await client.execute_iq(BlocklistSpec{});
    if (!items) {
        failure = std::move(items.error());
        co_return;
    }
    log::debug(blocking_target, "Fetched {} blocked contacts", items->size());
}

Task<void> fetch_privacy(Client& client, std::optional<PrivacyResult>& result) {
    auto settings = co_await client.fetch_privacy_settings();
    result.emplace(std::move(settings));
}

std::string optional_debug(const std::optional<std::string>& text) {
    return text ? fmt::format("Some(\"{}\")", *text) : std::string("None");
}

// The AB-test properties: a delta against the stored hash once this run has a full table.
Task<void> fetch_props(Client& client, std::optional<IqError>& failure) {
    if (!client.ab_props_fetch_enabled()) {
        log::debug(init_target,
                   "AB props fetch disabled by the client; flags stay at their registry defaults");
        co_return;
    }
    const std::uint64_t fetch_generation = client.connection_generation();
    auto& persistence = *client.persistence();
    auto& registry = client.ab_props();
    corvana_core::props::PropsRequest request;
    const auto device = persistence.device();
    if (device->props_hash && registry.populated()) {
        log::debug(iq_ops_target, "Fetching props with hash for delta update...");
        request.hash = device->props_hash;
    } else {
        log::debug(iq_ops_target, "Fetching props (full)...");
    }
    auto query = corvana_core::props::build_iq(request);
    auto answer = co_await client.send_iq_node(std::move(query));
    if (!answer) {
        failure = std::move(answer.error());
        co_return;
    }
    // The reader takes the answer as it came in a frame.
    auto payload = corvana_binary::binary::marshal(**answer);
    answer->reset();
    if (!payload) {
        failure = IqError{IqError::ParseError{
            corvana_runtime::AnyError(corvana_runtime::Error(payload.error().to_string()))}};
        co_return;
    }
    auto parsed =
        corvana_core::props::parse_response(corvana_binary::SharedBytes(std::move(*payload)));
    if (!parsed) {
        failure = IqError{IqError::ParseError{corvana_runtime::AnyError(std::move(parsed.error()))}};
        co_return;
    }
    if (parsed->delta_update) {
        log::debug(iq_ops_target, "Props delta update received ({} changed props)",
                   parsed->props.size());
    } else {
        log::debug(iq_ops_target, "Props full update received ({} props, hash={})",
                   parsed->props.size(), optional_debug(parsed->hash));
    }
    if (!registry.apply_for(*parsed, fetch_generation)) {
        log::debug(iq_ops_target, "Discarding stale props response from connection generation {}",
                   fetch_generation);
        co_return;
    }
    const auto code = corvana_core::ab_props::lid_one_on_one_migration_enabled.config_code;
    bool migrated = false;
    for (const auto& [prop, value] : parsed->props)
        if (prop == code) migrated = corvana_core::ab_prop_text_enabled(value);
    if (migrated && !persistence.device()->lid_migrated) {
        log::info(lid_pn_target, "Account is 1:1-LID-migrated (ab prop observation)");
        co_await persistence.update_device(
            corvana_core::DeviceChange{corvana_core::DeviceChange::SetLidMigrated{true}});
    }
    if (parsed->hash) {
        // Named: g++ 12 mishandles a braced temporary holding a string inside a co_await.
        corvana_core::DeviceChange change{corvana_core::DeviceChange::SetPropsHash{parsed->hash}};
        co_await persistence.update_device(std::move(change));
    }
}

Task<void> check_digest(Client& client, std::optional<prekeys::Result>& result) {
    result.emplace(co_await client.check_prekey_digest());
}

// The account's own device lists asked again, with the hashes of the lists already held, and the
// answer stored.
Task<void> sync_own_devices(Client& client,
                            std::optional<std::expected<void, corvana_runtime::Error>>& result) {
    const auto device = client.persistence()->device();
    std::vector<corvana_binary::Jid> users;
    for (const auto& own : {device->pn, device->lid}) {
        if (!own) continue;
        auto user = *own;
        user.device = 0;
        user.agent = 0;
        users.push_back(std::move(user));
    }
    if (users.empty()) {
        result.emplace();
        co_return;
    }
    std::vector<std::string> keys;
    for (const auto& user : users) keys.emplace_back(user.user.view());
    auto reading = client.load_device_records_batch(std::move(keys));
    auto held = co_await std::move(reading);
    UsyncDevicesRequest spec;
    spec.request.sid = client.generate_request_id();
    for (const auto& user : users) {
        auto it = held.find(std::string(user.user.view()));
        if (it == held.end() || !it->second->phash || !*it->second->phash ||
            (*it->second->phash)->empty())
            continue;
        spec.request.known.emplace_back(
            user, corvana_core::KnownDeviceList{**it->second->phash, it->second->timestamp});
    }
    spec.request.users = std::move(users);
    auto querying = client.execute_iq(std::move(spec));
    auto answer = co_await std::move(querying);
    if (!answer) {
        result.emplace(std::unexpected(corvana_runtime::Error::from(std::move(answer.error()))));
        co_return;
    }
    auto applying = client.apply_device_sync(std::move(*answer), SyncMode::Ordinary);
    auto applied = co_await std::move(applying);
    if (!applied) {
        result.emplace(std::unexpected(std::move(applied.error())));
        co_return;
    }
    log::info(init_usync_target, "Re-synced own device list: {} device(s) updated",
              applied->size());
    result.emplace();
}

bool read_receipts_disabled(const std::vector<corvana_core::privacy::PrivacySetting>& settings) {
    for (const auto& setting : settings) {
        if (setting.category.text() == "readreceipts") return setting.value.text() == "none";
    }
    return false;
}

}  // namespace

Task<void> Client::background_init_queries(std::shared_ptr<Client> self, std::uint64_t generation) {
    if (self->connection_generation() != generation) {
        log::debug(init_target, "Skipping background init queries: connection generation changed");
        co_return;
    }
    if (!self->is_connected()) {
        log::debug(init_target, "Skipping background init queries: connection closed");
        co_return;
    }
    log::debug(init_target,
               "Sending background initialization queries (Props, Blocklist, Privacy, Digest, "
               "Devices)...");

    std::optional<IqError> props_failure;
    std::optional<IqError> blocklist_failure;
    std::optional<PrivacyResult> privacy;
    std::optional<prekeys::Result> digest;
    auto props_member = fetch_props(*self, props_failure);
    auto blocklist_member = fetch_blocklist(*self, blocklist_failure);
    auto privacy_member = fetch_privacy(*self, privacy);
    auto digest_member = check_digest(*self, digest);
    std::optional<std::expected<void, corvana_runtime::Error>> own_devices;
    auto devices_member = sync_own_devices(*self, own_devices);
    co_await (std::move(props_member) && std::move(blocklist_member) &&
              std::move(privacy_member) && std::move(digest_member) &&
              std::move(devices_member));

    if (!self->background_quiet()) {
        if (props_failure) {
            log::warn(init_target, "Background init: Failed to fetch props: {}",
                      props_failure->debug_string());
        }
        if (blocklist_failure) {
            log::warn(init_target, "Background init: Failed to fetch blocklist: {}",
                      blocklist_failure->debug_string());
        }
        if (privacy && !*privacy) {
            log::warn(init_target, "Background init: Failed to fetch privacy settings: {}",
                      privacy->error().debug_string());
        } else if (privacy) {
            const bool disabled = read_receipts_disabled(**privacy);
            auto& persistence = *self->persistence();
            if (self->connection_generation() == generation &&
                persistence.device()->read_receipts_disabled != disabled) {
                co_await persistence.update_device(corvana_core::DeviceChange{
                    corvana_core::DeviceChange::SetReadReceiptsDisabled{disabled}});
                auto saved = co_await persistence.flush();
                if (!saved) {
                    log::warn(init_target,
                              "Background init: Failed to persist readreceipts privacy: {}",
                              saved.error().debug_string());
                }
            }
        }
        if (digest && !*digest) {
            log::warn(init_target, "Background init: Failed to validate digest key: {}",
                      corvana_runtime::ErrorRef(digest->error()).to_chain_string());
        }
        if (own_devices && !*own_devices)
            self->log_task_failure("sync own device list", own_devices->error());
    }

    auto pruned = co_await self->hooks().inbound->prune_expired_tc_tokens(*self);
    if (!pruned && !self->background_quiet()) {
        log::warn(init_target, "Background init: Failed to prune expired tc_tokens: {}",
                  pruned.error().debug_string());
    }
}

}  // namespace corvana
