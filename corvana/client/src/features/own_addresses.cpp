#include "corvana/features/own_addresses.hpp"

namespace corvana::features {

bool OwnAddresses::is_own_user(const corvana_binary::Jid& address) const {
    // Address equality without the device: user, server and integrator, and the agent where the
    // server kind has one.
    const corvana_binary::Jid user = address.with_device(0);
    return (pn && pn->with_device(0) == user) || (lid && lid->with_device(0) == user);
}

}  // namespace corvana::features
