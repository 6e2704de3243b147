#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "corvana/client.hpp"
#include "corvana_core/errors/client.hpp"
#include "corvana_runtime/log.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_runtime::Task;

namespace {

constexpr std::string_view pdo_target = "Client/PDO";
constexpr std::string_view sessions_target = "corvana::client::sessions";
constexpr std::string_view prekeys_target = "corvana::prekeys";
constexpr std::string_view key_io_target = "corvana::client::node_io";

// Checks the session with our own primary phone (device 0) and logs what it found; a missing
// session is set up by the send path on the first message.
Task<std::expected<void, corvana_core::SendError>> check_primary_phone_session(Client& client) {
    auto device = client.persistence()->device();
    if (!device->pn)
        co_return std::unexpected(corvana_core::SendError{corvana_core::SendError::NotLoggedIn{}});
    if (!device->lid) {
        log::debug(sessions_target, "No own LID yet, skipping primary phone session check");
        co_return std::expected<void, corvana_core::SendError>{};
    }
    const corvana_binary::Jid lid_primary = device->lid->with_device(0);
    const corvana_binary::Jid pn_primary = device->pn->with_device(0);
    device.reset();
    auto& hooks = *client.hooks().post_login;
    // A store failure counts as no session.
    auto lid_session = co_await hooks.has_session(client, lid_primary);
    auto pn_session = co_await hooks.has_session(client, pn_primary);
    if (lid_session && *lid_session) {
        log::debug(sessions_target, "LID session with {} exists", lid_primary.to_string());
    } else if (pn_session && *pn_session) {
        log::debug(sessions_target,
                   "PN-only session for own device 0 — will migrate on first message");
    } else {
        log::debug(sessions_target,
                   "No session with own device 0 — will establish on first message");
    }
    co_return std::expected<void, corvana_core::SendError>{};
}

}  // namespace

Task<std::expected<void, corvana_runtime::Error>> PostLoginHooks::upload_prekeys(
    Client& client, const prekeys::PrekeyLock::Guard& held) {
    co_return co_await client.upload_configured_prekeys(held);
}

Task<void> Client::post_login_keys(std::shared_ptr<Client> self, std::uint64_t generation) {
    const auto changed = [&] { return self->connection_generation() != generation; };
    // Failures are only worth a record while the client runs and did not ask to disconnect.
    const auto loggable = [&] { return !self->background_quiet(); };
    if (changed()) co_return;

    auto session = co_await check_primary_phone_session(*self);
    if (!session && loggable()) {
        // The failure's text and its causes.
        log::warn(pdo_target, "Failed to check the primary-phone session on login: {}",
                  corvana_runtime::ErrorRef(session.error()).to_chain_string());
    }

    auto& hooks = *self->hooks().post_login;
    if (self->persistence()->device()->server_has_prekeys) {
        log::debug(prekeys_target, "Server has prekeys (persisted flag), skipping login upload.");
    } else {
        auto guard = co_await self->prekey_lock().lock();
        // An upload that held the lock meanwhile may have done the work.
        if (!self->persistence()->device()->server_has_prekeys) {
            log::info(prekeys_target, "Server missing prekeys (persisted flag), uploading.");
            auto uploaded = co_await hooks.upload_prekeys(*self, guard);
            if (!uploaded && loggable()) {
                log::warn(key_io_target, "Failed to upload pre-keys during startup: {}",
                          uploaded.error().debug_string());
            }
        }
    }

    if (changed()) co_return;
    auto rotated = co_await self->hooks().signal->rotate_signed_prekey(*self);
    if (!rotated && loggable()) {
        log::warn(key_io_target, "Signed pre-key rotation check failed: {}",
                  rotated.error().debug_string());
    }
}

}  // namespace corvana
