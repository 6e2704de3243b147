// g++ 12 thinks the empty value of a signal channel may be read uninitialised; it holds no
// bytes. The warning points into the channel's header, so it is silenced before the includes.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "corvana/pair/qr_rotation.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "corvana/client.hpp"
#include "corvana_core/events/client_event.hpp"
#include "corvana_core/pair/qr_code.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/time.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using namespace boost::asio::experimental::awaitable_operators;
using corvana_runtime::Task;
using Nanos = std::chrono::nanoseconds;

namespace {

constexpr std::string_view pair_target = "corvana::pair";

Nanos monotonic_now() {
    return std::chrono::duration_cast<Nanos>(
        corvana_runtime::time::provider().now().time_since_epoch());
}

}  // namespace

Task<void> Client::end_connection_after_qr_expiry() {
    // The client-wide shutdown is left alone: this client may run and pair again later.
    signal_connection_shutdown();
    co_return;
}

namespace pair {

std::string current_qr_code_text(const Client& client, std::string_view ref) {
    const auto device = client.persistence()->device();
    const auto& props = device->companion_props;
    const std::uint32_t platform_type =
        props && props->platform_type ? static_cast<std::uint32_t>(*props->platform_type) : 0;
    return corvana_core::pair::qr_code_text(
        ref, device->noise_key.public_key.bytes(), device->identity_key.public_key.bytes(),
        device->adv_secret_key, corvana_core::pair::qr_platform_code(platform_type));
}

Task<void> qr_rotation_task(std::shared_ptr<Client> client, std::vector<std::string> refs,
                            PairingSignal::Receiver stop, PairingSignal::Receiver reemit) {
    bool first = true;
    // A closed re-emit channel asks once more; listening on to it would spin.
    bool reemit_open = true;
    for (const auto& ref : refs) {
        if (client->is_logged_in()) {
            log::info(pair_target, "Already logged in, stopping QR rotation.");
            co_return;
        }
        const Nanos lifetime = first ? first_code_lifetime : later_code_lifetime;
        first = false;
        const Nanos start = monotonic_now();

        for (bool showing = true; showing;) {
            const Nanos left = std::max(Nanos(0), lifetime - (monotonic_now() - start));
            client->event_bus()->dispatch(corvana_core::ClientEvent{corvana_core::event::PairingQrCode{
                current_qr_code_text(*client, ref),
                std::chrono::duration_cast<std::chrono::milliseconds>(left)}});

            // The timer runs from the code's start: a re-emit does not restart it.
            auto sleep = client->runtime().sleep(left);
            auto stopped = stop.receive();
            if (!reemit_open) {
                auto woken = co_await (std::move(sleep) || std::move(stopped));
                if (woken.index() == 1) {
                    log::info(pair_target, "Pairing complete. Stopping QR code rotation.");
                    co_return;
                }
                showing = false;
                continue;
            }
            auto again = reemit.receive();
            auto woken = co_await (std::move(sleep) || std::move(stopped) || std::move(again));
            switch (woken.index()) {
                case 0:
                    showing = false;
                    break;
                case 1:
                    log::info(pair_target, "Pairing complete. Stopping QR code rotation.");
                    co_return;
                default:
                    if (!std::get<2>(woken)) reemit_open = false;
                    break;
            }
        }
        if (client->is_logged_in()) {
            log::info(pair_target, "Logged in during QR timeout, stopping rotation.");
            co_return;
        }
    }

    if (client->is_logged_in()) co_return;
    bool outstanding = false;
    {
        auto& slot = *client->pair_code_state();
        auto guard = co_await slot.lock.lock();
        outstanding = slot.state.outstanding(pair_code::monotonic_nanos());
    }
    log::info(pair_target,
              "All QR codes for this session have expired(pair-code flow outstanding: {}).",
              outstanding);
    client->event_bus()->dispatch(
        corvana_core::ClientEvent{corvana_core::event::PairingQrExpired{!outstanding}});
    if (outstanding) co_return;
    co_await client->end_connection_after_qr_expiry();
}

}  // namespace pair
}  // namespace corvana
