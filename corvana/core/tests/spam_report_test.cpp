#include <gtest/gtest.h>

#include "corvana_core/stanza/spam_report.hpp"

namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_core::SpamFlow;
using corvana_core::SpamReport;

std::vector<std::pair<std::string, std::string>> attrs(const Node& n) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& a : n.attrs) {
        EXPECT_TRUE(a.value.text()) << "addresses are written as text";
        out.emplace_back(std::string(a.key.view()), a.value.to_string());
    }
    return out;
}

TEST(SpamList, FullReport) {
    SpamReport r;
    r.id = "M1";
    r.subject = "Group";
    r.raw = std::vector<std::uint8_t>{1, 2};
    r.mediatype = "image";
    r.local_message_type = "image";
    r.from = Jid("120363", JidServer::Group);
    r.participant = Jid("5", JidServer::Pn);
    r.jid = Jid("120363", JidServer::Group);
    r.t = 1700000000;
    r.spam_flow = SpamFlow::GroupInfoReport;
    Node list = corvana_core::spam::build_spam_list(r);
    EXPECT_EQ(list.tag.view(), "spam_list");
    using P = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(attrs(list), (P{{"spam_flow", "GroupInfoReport"}, {"jid", r.jid->to_string()}, {"subject", "Group"}}));
    ASSERT_EQ(list.children()->size(), 1u);
    const Node& message = list.children()->front();
    EXPECT_EQ(attrs(message), (P{{"id", "M1"}, {"t", "1700000000"}, {"from", r.from->to_string()},
                                 {"participant", r.participant->to_string()}}));
    const Node& raw = message.children()->front();
    EXPECT_EQ(attrs(raw), (P{{"v", "3"}, {"mediatype", "image"}, {"local_message_type", "image"}}));
    EXPECT_EQ(*raw.content->bytes(), (std::vector<std::uint8_t>{1, 2}));
}

TEST(SpamList, MinimalReport) {
    SpamReport r;
    r.id = "M2";
    r.mediatype = "video";  // no raw bytes: no raw node
    r.spam_flow = SpamFlow::StatusReport;
    Node list = corvana_core::spam::build_spam_list(r);
    EXPECT_EQ(list.attr_text("spam_flow"), "StatusReport");
    const Node& message = list.children()->front();
    EXPECT_EQ(message.attrs.size(), 2u);
    EXPECT_EQ(message.attr_text("t"), "0");
    EXPECT_FALSE(message.content);
}

}  // namespace
