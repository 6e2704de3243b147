#include <memory>
#include <utility>

#include "corvana/client/lifecycle.hpp"
#include "corvana_core/handshake/runner.hpp"

namespace corvana {

using corvana_runtime::Task;

Task<std::expected<HandshakeKeys, HandshakeRunError>> Client::run_connection_handshake(
    std::shared_ptr<corvana_transport::Transport> transport,
    corvana_transport::EventReceiver& events) {
    auto self = shared_from_this();
    // The device as it stands now: a chain or version stored since construction counts.
    const auto device = persistence_->device();
    auto persistence = persistence_;
    corvana_core::handshake::HandshakeContext context{
        .runtime = runtime_,
        .events = events,
        .ik_failures = ik_failures_,
        .clock = corvana_runtime::time::provider(),
        .update_device = [persistence](corvana_core::DeviceChange change) -> Task<void> {
            return persistence->update_device(std::move(change));
        },
        .root_key = server_root_key_,
        .full_handshake = full_handshake_.load(std::memory_order_acquire),
    };
    auto outcome = co_await corvana_core::handshake::run_handshake(context, *device,
                                                                  std::move(transport));
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    co_return HandshakeKeys{std::move(outcome->send), std::move(outcome->receive)};
}

}  // namespace corvana
