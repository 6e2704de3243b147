#include "corvana/client/offline_resume.hpp"

namespace corvana {

corvana_binary::Node offline_batch_node(std::int32_t count) {
    using corvana_binary::NodeBuilder;
    return NodeBuilder("ib").child(NodeBuilder("offline_batch").attr_i32("count", count).build()).build();
}

}  // namespace corvana
