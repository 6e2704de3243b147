#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"

namespace corvana::handlers {

// One device of a device-list notification.
struct DeviceChild {
    corvana_binary::Jid jid;
    std::optional<std::uint32_t> key_index;
    friend bool operator==(const DeviceChild&, const DeviceChild&) = default;
};

// Walks the "device" children of a node. A child with a missing or malformed "jid" is skipped;
// a missing or malformed "key-index" is none. The node must outlive the walk.
class DeviceChildIter {
  public:
    explicit DeviceChildIter(const corvana_binary::Node& node);

    std::optional<DeviceChild> next();

  private:
    std::span<const corvana_binary::Node> children_;
    std::size_t position_ = 0;
};

}  // namespace corvana::handlers
