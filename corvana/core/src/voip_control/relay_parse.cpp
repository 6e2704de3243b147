#include "corvana_core/voip_control/relay_parse.hpp"

#include <fmt/format.h>

#include "stanza/call_reader.hpp"

namespace corvana_core::call {

std::expected<RelayEndpoint, corvana_runtime::Error> parse_relay_endpoint(const corvana_binary::Node& te2) {
    call_stanza::CallAttrReader r(te2);
    RelayEndpoint e;
    e.relay_id = r.required_u32("relay_id");
    e.token_id = r.required_u32("token_id");
    e.auth_token_id = r.required_u32("auth_token_id");
    e.relay_name = r.required_str("relay_name");
    e.domain_name = r.optional_str("domain_name");
    e.c2r_rtt = r.optional_u32("c2r_rtt");
    e.is_fna = r.flag("is_fna");
    if (r.failed()) return r.error();

    if (const auto* bytes = call_stanza::bytes_of(te2)) e.raw = *bytes;
    if (e.raw.size() == 6) {
        e.address = fmt::format("{}.{}.{}.{}", e.raw[0], e.raw[1], e.raw[2], e.raw[3]);
        e.port = static_cast<std::uint16_t>((e.raw[4] << 8) | e.raw[5]);
    }
    return e;
}

}  // namespace corvana_core::call
