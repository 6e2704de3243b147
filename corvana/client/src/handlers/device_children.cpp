#include "corvana/handlers/device_children.hpp"

#include <limits>

#include "corvana_binary/parse_int.hpp"

namespace corvana::handlers {

DeviceChildIter::DeviceChildIter(const corvana_binary::Node& node) {
    if (const auto* children = node.children()) children_ = *children;
}

std::optional<DeviceChild> DeviceChildIter::next() {
    while (position_ < children_.size()) {
        const corvana_binary::Node& child = children_[position_++];
        if (child.tag != "device") continue;
        const corvana_binary::NodeValue* jid_value = child.attrs.find("jid");
        if (!jid_value) continue;
        auto jid = jid_value->to_jid();
        if (!jid) continue;

        std::optional<std::uint32_t> key_index;
        if (auto text = child.attr_text("key-index")) {
            auto number =
                corvana_binary::parse_unsigned(*text, std::numeric_limits<std::uint32_t>::max());
            if (number) key_index = static_cast<std::uint32_t>(*number);
        }
        return DeviceChild{std::move(*jid), key_index};
    }
    return std::nullopt;
}

}  // namespace corvana::handlers
