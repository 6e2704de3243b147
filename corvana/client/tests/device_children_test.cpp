#include "corvana/handlers/device_children.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace corvana::handlers {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;

std::vector<DeviceChild> walk(const Node& node) {
    std::vector<DeviceChild> out;
    DeviceChildIter children(node);
    while (auto child = children.next()) out.push_back(std::move(*child));
    return out;
}

TEST(DeviceChildIter, YieldsDevicesWithAnAddressInOrder) {
    const Jid first("15550001111", JidServer::Pn, 0, 1);
    const Jid second("98765", JidServer::Lid, 0, 2);
    const Jid third("15550001111", JidServer::Pn, 0, 9);
    const Node list =
        NodeBuilder("devices")
            .children({
                NodeBuilder("device").attr_jid("jid", first).attr("key-index", "3").build(),
                NodeBuilder("device").attr("key-index", "4").build(),  // no jid
                NodeBuilder("key-index-list").attr("ts", "1").build(),
                NodeBuilder("device").attr("jid", "not an address").build(),
                NodeBuilder("device")
                    .attr("jid", second.to_string())
                    .attr("key-index", "x")
                    .build(),
                NodeBuilder("device")
                    .attr_jid("jid", third)
                    .attr("key-index", "4294967296")
                    .build(),
                NodeBuilder("device")
                    .attr_jid("jid", first)
                    .attr("key-index", "4294967295")
                    .build(),
            })
            .build();
    EXPECT_EQ(
        walk(list),
        (std::vector<DeviceChild>{
            {first, 3}, {second, std::nullopt}, {third, std::nullopt}, {first, 4294967295u}}));
}

TEST(DeviceChildIter, NodeWithoutChildrenYieldsNothing) {
    EXPECT_TRUE(walk(NodeBuilder("devices").build()).empty());
    EXPECT_TRUE(walk(NodeBuilder("devices").bytes({1, 2}).build()).empty());
}

}  // namespace
}  // namespace corvana::handlers
