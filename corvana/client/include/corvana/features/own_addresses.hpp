#pragma once

#include <optional>

#include "corvana_binary/jid.hpp"

namespace corvana::features {

// This account's own addresses, as the device record holds them; none before login.
struct OwnAddresses {
    std::optional<corvana_binary::Jid> pn;
    std::optional<corvana_binary::Jid> lid;

    // Whether `address` names this account's phone-number user or LID user, on any device.
    bool is_own_user(const corvana_binary::Jid& address) const;
};

}  // namespace corvana::features
