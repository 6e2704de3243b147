#include <utility>

#include "corvana/client.hpp"
#include "corvana/prekeys/prekeys.hpp"

namespace corvana {

using corvana_runtime::Task;

prekeys::KeyServices Client::key_services() {
    prekeys::KeyServices services;
    services.runtime = &runtime_;
    services.persistence = persistence_;
    services.send_iq = [this](corvana_core::InfoQuery query) {
        return send_iq_node(std::move(query));
    };
    services.connected = [this] { return is_connected(); };
    // Not while the client stops or drops the connection on purpose.
    services.report_server_errors = [this] { return is_connected() && !background_quiet(); };
    services.wanted_count = wanted_pre_key_count();
    return services;
}

Task<prekeys::Result> Client::upload_prekeys(const prekeys::PrekeyLock::Guard& held,
                                             std::uint64_t count, bool allow_regenerate) {
    const auto services = key_services();
    co_return co_await prekeys::upload_prekeys(services, held, count, allow_regenerate);
}

Task<prekeys::Result> Client::upload_configured_prekeys(const prekeys::PrekeyLock::Guard& held) {
    const auto services = key_services();
    co_return co_await prekeys::upload_prekeys(services, held, services.wanted_count, true);
}

Task<prekeys::Result> Client::upload_prekeys_if_needed(
    bool force, std::optional<prekeys::PrekeyLock::Guard> held) {
    const auto services = key_services();
    co_return co_await prekeys::upload_prekeys_if_needed(services, prekey_lock_, std::move(held),
                                                         force);
}

Task<prekeys::Result> Client::check_prekey_digest() {
    const auto services = key_services();
    co_return co_await prekeys::check_prekey_digest(services, prekey_lock_);
}

Task<prekeys::Result> Client::rotate_signed_pre_key() {
    const auto services = key_services();
    co_return co_await prekeys::rotate_signed_pre_key(services, rotation_lock_);
}

}  // namespace corvana
