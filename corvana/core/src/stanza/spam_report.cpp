#include "corvana_core/stanza/spam_report.hpp"

namespace corvana_core {

using corvana_binary::NodeBuilder;

std::string_view to_string(SpamFlow flow) {
    switch (flow) {
        case SpamFlow::GroupSpamBannerReport: return "GroupSpamBannerReport";
        case SpamFlow::GroupInfoReport: return "GroupInfoReport";
        case SpamFlow::MessageMenu: return "MessageMenu";
        case SpamFlow::ContactInfo: return "ContactInfo";
        case SpamFlow::StatusReport: return "StatusReport";
    }
    return "MessageMenu";
}

namespace spam {

corvana_binary::Node build_spam_list(const SpamReport& report) {
    NodeBuilder message("message");
    message.attr("id", report.id);
    message.attr_string("t", std::to_string(report.t));
    if (report.from) message.attr_string("from", report.from->to_string());
    if (report.participant) message.attr_string("participant", report.participant->to_string());
    if (report.raw) {
        NodeBuilder raw("raw");
        raw.attr("v", "3");
        if (report.mediatype) raw.attr("mediatype", *report.mediatype);
        if (report.local_message_type) raw.attr("local_message_type", *report.local_message_type);
        raw.bytes(*report.raw);
        message.child(raw.build());
    }
    NodeBuilder list("spam_list");
    list.attr("spam_flow", to_string(report.spam_flow));
    if (report.jid) list.attr_string("jid", report.jid->to_string());
    if (report.subject) list.attr("subject", *report.subject);
    list.child(message.build());
    return list.build();
}

}  // namespace spam

}  // namespace corvana_core
