#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "corvana/client.hpp"
#include "corvana_core/iq/blocklist.hpp"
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
constexpr std::string_view blocking_target = "Blocking";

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

struct PrivacySpec {
    corvana_core::InfoQuery build_iq() const {
        return corvana_core::InfoQuery::get(
            "privacy", init_server_jid(),
            corvana_binary::NodeContent{corvana_binary::NodeContent::Nodes{
                corvana_binary::NodeBuilder("privacy").build()}});
    }
    std::expected<std::vector<corvana_core::privacy::PrivacySetting>, corvana_runtime::Error>
    parse_response(const corvana_binary::Node& answer) const {
        return corvana_core::privacy::parse_settings(answer.as_ref());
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
    log::debug(iq_ops_target, "Fetching privacy settings...");
    auto settings = co_await client.execute_iq(PrivacySpec{});
    result.emplace(std::move(settings));
}

Task<void> check_digest(Client& client, std::optional<prekeys::Result>& result) {
    result.emplace(co_await client.check_prekey_digest());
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

    std::optional<IqError> blocklist_failure;
    std::optional<PrivacyResult> privacy;
    std::optional<prekeys::Result> digest;
    auto blocklist_member = fetch_blocklist(*self, blocklist_failure);
    auto privacy_member = fetch_privacy(*self, privacy);
    auto digest_member = check_digest(*self, digest);
    co_await (std::move(blocklist_member) && std::move(privacy_member) &&
              std::move(digest_member));

    if (!self->background_quiet()) {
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
    }

    auto pruned = co_await self->hooks().inbound->prune_expired_tc_tokens(*self);
    if (!pruned && !self->background_quiet()) {
        log::warn(init_target, "Background init: Failed to prune expired tc_tokens: {}",
                  pruned.error().debug_string());
    }
}

}  // namespace corvana
