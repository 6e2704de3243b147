#include <gtest/gtest.h>

#include "corvana/client/lifecycle.hpp"

namespace corvana {

// Until the handshake runner is on main: every handshake fails as if the server went away.
corvana_runtime::Task<std::expected<HandshakeKeys, HandshakeRunError>>
Client::run_connection_handshake(std::shared_ptr<corvana_transport::Transport>,
                                 corvana_transport::EventReceiver&) {
    co_return std::unexpected(HandshakeRunError{HandshakeRunError::Disconnected{}});
}

}  // namespace corvana
