#pragma once

// Small account IQs: the dirty-bit acknowledgement, the default disappearing timer, the spam
// report, removing this companion device, and the readers of the active/passive echo and of a
// count answer.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/request/info_query.hpp"
#include "corvana_core/stanza/spam_report.hpp"
#include "corvana_core/stanza/vocabulary.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana_core {

namespace dirty {

// One dirty flag to acknowledge.
struct DirtyBit {
    DirtyType dirty_type;
    std::optional<std::uint64_t> timestamp;
};

// "set" in "urn:xmpp:ruvevidu:dirty": one <clean type [timestamp]/> per bit, in order.
InfoQuery build_clean_iq(const std::vector<DirtyBit>& bits);

}  // namespace dirty

namespace disappearing_mode {

struct DisappearingModeRequest {
    std::uint32_t duration = 0;
};

InfoQuery build_set_iq(const DisappearingModeRequest& request);

}  // namespace disappearing_mode

namespace spam {

struct SpamReportRequest {
    SpamReport report;
    std::optional<std::vector<std::uint8_t>> tc_token;
};

InfoQuery build_report_iq(const SpamReportRequest& request);
// The answer's "report_id" when it is present as text.
std::optional<std::string> parse_report_id(const corvana_binary::NodeRef& response);

}  // namespace spam

namespace devices {

struct RemoveCompanionRequest {
    corvana_binary::Jid jid;  // this device's own address
};

// Waits 3 seconds, not the default.
InfoQuery build_remove_companion_iq(const RemoveCompanionRequest& request);
// The companion platform (0 to 11) as the one character pairing by code sends: "1" to "9", then
// "d", "e", "f"; none past 11.
std::optional<char> companion_platform_code(std::uint8_t platform);

}  // namespace devices

namespace presence {

// Succeeds when the answer echoes <passive> (for a passive request) or <active>.
std::expected<void, corvana_runtime::Error> check_active_response(bool passive,
                                                                  const corvana_binary::NodeRef& response);

}  // namespace presence

namespace iq {

// The "value" of <count>; anything unreadable counts as 0. Only a missing <count> fails.
std::expected<std::uint64_t, corvana_runtime::Error> parse_count_response(const corvana_binary::NodeRef& response);

}  // namespace iq

}  // namespace corvana_core
