#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "corvana_binary/jid.hpp"

namespace corvana_core::devices {

// A copy of `list` without the sending device itself (same user text and device number) and
// without hosted devices; the kept entries stay in their order.
std::vector<corvana_binary::Jid> copy_without_self_and_hosted(std::span<const corvana_binary::Jid> list,
                                                              const corvana_binary::Jid& own_device);

// The next address from `pos` on that is not a hosted device, copied; `pos` stops past it.
std::optional<corvana_binary::Jid> skip_hosted_devices(std::span<const corvana_binary::Jid> list, std::size_t& pos);

}  // namespace corvana_core::devices
