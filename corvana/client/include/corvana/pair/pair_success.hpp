#pragma once

// The end of linking, by QR code or by code: the server's "pair-success" with the identity the
// account signed for this device. Checked, stored, countersigned and reported.

#include <memory>

#include "corvana_binary/node.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana {

class Client;

namespace pair {

// `iq` is the whole stanza, `success` its "pair-success" child. Reports through logs, the
// answer to the server and the events; never fails.
corvana_runtime::Task<void> handle_pair_success(std::shared_ptr<Client> client,
                                                const corvana_binary::Node& iq,
                                                const corvana_binary::Node& success);

// Asks a running QR rotation to stop; nothing when none listens.
corvana_runtime::Task<void> stop_qr_rotation(std::shared_ptr<Client> client);

}  // namespace pair
}  // namespace corvana
