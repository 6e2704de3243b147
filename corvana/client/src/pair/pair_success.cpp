#include "corvana/pair/pair_success.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "corvana/client.hpp"
#include "corvana_binary/jid.hpp"
#include "corvana_core/appstate/mutation_labels.hpp"
#include "corvana_core/devices/adv_identity.hpp"
#include "corvana_core/events/client_event.hpp"
#include "corvana_core/pair/pair_answers.hpp"
#include "corvana_core/usync/usync_requests.hpp"
#include "corvana_proto/schema/device_identity.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_binary::Jid;
using corvana_binary::Node;
using corvana_core::DeviceChange;
using corvana_runtime::Task;

namespace {

constexpr std::string_view pair_log = "corvana::pair";

using corvana_core::log_redact::log_fingerprint;

std::optional<std::span<const std::uint8_t>> bytes_of(const Node* node) {
    if (!node || !node->content) return std::nullopt;
    const auto* bytes = node->content->bytes();
    if (!bytes) return std::nullopt;
    return std::span<const std::uint8_t>(*bytes);
}

std::string name_of(const Node* node) {
    if (!node) return {};
    return node->attr_text("name").value_or(std::string());
}

// An address attribute of the `device` child; none when absent or unreadable.
std::optional<Jid> address_of(const Node* device, std::string_view key) {
    if (!device) return std::nullopt;
    const auto* value = device->attrs.find(key);
    if (!value) return std::nullopt;
    auto jid = value->to_jid();
    if (!jid || jid->user.empty()) return std::nullopt;
    return *jid;
}

Task<void> send_error_answer(const std::shared_ptr<Client>& client, const std::string& id,
                             std::uint16_t code, std::string_view text) {
    auto answer = corvana_core::pair::build_pair_error_node(id, code, text);
    auto sent = co_await client->send_node(std::move(answer));
    if (!sent) log::error(pair_log, "Failed to send pair error node: {}", sent.error().to_string());
}

void emit_pair_error(Client& client, corvana_core::event::PairedIdentity who, std::string error) {
    client.event_bus()->dispatch(corvana_core::ClientEvent{
        corvana_core::event::PairError{std::move(who), std::move(error)}});
}

Task<void> unified_session_task(std::shared_ptr<Client> client) {
    auto hooks = client->hooks().post_login;
    co_await hooks->send_unified_session(*client);
}

}  // namespace

namespace pair {

Task<void> stop_qr_rotation(std::shared_ptr<Client> client) {
    co_await client->signal_pairing(Client::PairingSlot::Stop);
}

Task<void> handle_pair_success(std::shared_ptr<Client> client, const Node& iq,
                               const Node& success) {
    client->unified_session().update_server_time_offset(iq);
    const auto request_id = iq.attr_text("id");
    if (!request_id) {
        log::error(pair_log, "Received pair-success without request ID");
        co_return;
    }
    const auto identity_bytes = bytes_of(success.child_by_tag("device-identity"));
    if (!identity_bytes) {
        co_await send_error_answer(client, *request_id, 500, "internal-error");
        log::error(pair_log, "pair-success is missing device-identity");
        co_return;
    }

    const Node* device_node = success.child_by_tag("device");
    const auto pn = address_of(device_node, "jid");
    const auto lid = address_of(device_node, "lid");
    corvana_core::event::PairedIdentity who{pn.value_or(Jid()), lid.value_or(Jid()),
                                            name_of(success.child_by_tag("biz")),
                                            name_of(success.child_by_tag("platform"))};
    // Without its own phone number the device would be stored as linked to nobody.
    if (!pn) {
        co_await send_error_answer(client, *request_id, 500, "internal-error");
        log::error(pair_log, "pair-success carries no valid device address; not pairing");
        emit_pair_error(*client, std::move(who), "pair-success carries no valid device address");
        co_return;
    }

    std::shared_ptr<const corvana_core::Device> before;
    std::optional<
        std::expected<corvana_core::adv::SelfSignedIdentity, corvana_core::PairingCryptoError>>
        outcome;
    {
        auto& slot = *client->pair_code_state();
        auto guard = co_await slot.lock.lock();
        before = client->persistence()->device();
        const corvana_core::adv::PairingKeyMaterial keys{before->adv_secret_key,
                                                         before->identity_key};
        outcome.emplace(corvana_core::adv::verify_signed_device_identity(keys, *identity_bytes));
        if (*outcome) slot.state.value = PairCodeState::Completed{};
    }
    auto& checked = *outcome;
    if (!checked) {
        const auto& error = checked.error();
        log::error(pair_log, "Pairing crypto failed: {}", error.to_string());
        co_await send_error_answer(client, *request_id, error.code, error.message);
        emit_pair_error(*client, std::move(who), error.to_string());
        co_return;
    }

    const bool signalled = co_await client->signal_pairing(Client::PairingSlot::Stop);
    if (signalled) {
        log::debug(pair_log, "Sent QR rotation stop signal");
    } else {
        log::debug(pair_log,
                   "QR rotation channel not yet stored — is_logged_in guard will stop the task");
    }

    auto account = corvana_proto::ADVSignedDeviceIdentity::decode(checked->encoded);
    if (!account) {
        log::error(pair_log,
                   "FATAL: Failed to re-decode self-signed identity for event, pairing cannot "
                   "complete: {}",
                   account.error().to_string());
        emit_pair_error(*client, std::move(who),
                        fmt::format("internal error: failed to decode identity for event: {}",
                                    account.error().to_string()));
        co_return;
    }

    auto& persistence = *client->persistence();
    {
        DeviceChange set_pn{DeviceChange::SetPn{*pn}};
        co_await persistence.update_device(std::move(set_pn));
        DeviceChange set_account{DeviceChange::SetAccount{std::move(*account)}};
        co_await persistence.update_device(std::move(set_account));
        DeviceChange set_lid{DeviceChange::SetLid{lid}};
        co_await persistence.update_device(std::move(set_lid));
    }

    bool migrated = false;
    if (auto props_bytes = bytes_of(success.child_by_tag("client-props"))) {
        auto props = corvana_proto::PairSuccessClientProps::decode(*props_bytes);
        migrated = props && props->lid_migrated.value_or(false);
    }
    const bool same_account = before->pn && before->pn->user == pn->user;
    if (!same_account || migrated) {
        log::info(pair_log, "Account 1:1-LID-migrated (pair-success client-props): {}",
                  migrated ? "true" : "false");
        DeviceChange set_migrated{DeviceChange::SetLidMigrated{migrated}};
        co_await persistence.update_device(std::move(set_migrated));
    }
    co_await persistence.modify_device(
        [](corvana_core::Device& device) { device.server_has_prekeys = false; });

    if (lid) {
        std::string lid_user(lid->user.view());
        std::string pn_user(pn->user.view());
        auto mapped = co_await client->add_lid_pn_mapping(lid_user, pn_user,
                                                          corvana_core::LearningSource::Pairing);
        if (mapped) {
            log::info(pair_log, "Added own LID-PN mapping to cache: {} <-> {}",
                      log_fingerprint(lid_user), log_fingerprint(pn_user));
        } else {
            log::warn(pair_log, "Failed to persist own LID-PN mapping {} <-> {}: {}",
                      log_fingerprint(lid_user), log_fingerprint(pn_user),
                      mapped.error().to_string());
        }
    }

    if (!who.business_name.empty()) {
        log::info(pair_log, "✅ Setting push_name during pairing");
        DeviceChange set_name{DeviceChange::SetPushName{who.business_name}};
        co_await persistence.update_device(std::move(set_name));
    } else {
        log::info(
            pair_log,
            "⚠️ business_name not found in pair-success, push_name remains unset for now.");
    }

    auto answer = corvana_core::pair::build_pair_device_sign_iq(*request_id, checked->encoded,
                                                                checked->key_index);
    auto sent = co_await client->send_node(std::move(answer));
    if (!sent) {
        const std::string text = sent.error().to_string();
        log::error(pair_log, "Failed to send pair-device-sign: {}", text);
        // The server never learned of this link: the device must not look linked.
        co_await persistence.modify_device([before](corvana_core::Device& device) {
            device.pn = before->pn;
            device.account = before->account;
            device.lid = before->lid;
            device.lid_migrated = before->lid_migrated;
            device.server_has_prekeys = before->server_has_prekeys;
            device.push_name = before->push_name;
        });
        if (persistence.backend()) {
            auto flushed = co_await persistence.flush();
            if (!flushed)
                log::error(pair_log,
                           "Failed to save the device record after an unanswered pairing: {}",
                           flushed.error().to_string());
        }
        emit_pair_error(*client, std::move(who),
                        fmt::format("failed to send pair-device-sign: {}", text));
        co_return;
    }

    client->runtime().spawn_detached(unified_session_task(client));
    client->arm_initial_sync_marker();
    client->expect_disconnect();
    log::info(pair_log, "Successfully paired {}", log_fingerprint(pn->to_string()));
    client->event_bus()->dispatch(
        corvana_core::ClientEvent{corvana_core::event::PairSuccess{std::move(who)}});
}

}  // namespace pair

void Client::arm_initial_sync_marker() {
    std::uint64_t marker = bootstrap_gate_.load(std::memory_order_acquire);
    for (;;) {
        const std::uint64_t generation = std::max(marker >> 1, connection_generation());
        const std::uint64_t next = generation >= (std::numeric_limits<std::uint64_t>::max() >> 1)
                                       ? generation
                                       : generation + 1;
        const std::uint64_t armed = (next << 1) | 1;
        if (bootstrap_gate_.compare_exchange_weak(marker, armed, std::memory_order_acq_rel,
                                                  std::memory_order_acquire))
            return;
    }
}

}  // namespace corvana
