#include "corvana_core/pair/pair_answers.hpp"

#include <string>

#include "corvana_binary/jid.hpp"

namespace corvana_core::pair {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::NodeBuilder;

namespace {

std::string server_name() {
    return Jid("", JidServer::Pn).to_string();
}

}  // namespace

corvana_binary::Node build_pair_device_sign_iq(std::string_view request_id,
                                               std::span<const std::uint8_t> signed_identity,
                                               std::uint32_t key_index) {
    auto identity = NodeBuilder("device-identity")
                        .attr_u32("key-index", key_index)
                        .bytes({signed_identity.begin(), signed_identity.end()})
                        .build();
    auto sign = NodeBuilder("pair-device-sign").child(std::move(identity)).build();
    return NodeBuilder("iq")
        .attr_string("to", server_name())
        .attr_string("id", std::string(request_id))
        .attr("type", "result")
        .child(std::move(sign))
        .build();
}

corvana_binary::Node build_pair_error_node(std::string_view request_id, std::uint16_t code,
                                           std::string_view text) {
    auto error =
        NodeBuilder("error").attr_u32("code", code).attr_string("text", std::string(text)).build();
    return NodeBuilder("iq")
        .attr_string("to", server_name())
        .attr("type", "error")
        .attr_string("id", std::string(request_id))
        .child(std::move(error))
        .build();
}

}  // namespace corvana_core::pair
