#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_binary/node.hpp"
#include "corvana_core/cold.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace corvana_core::iq {
namespace {

using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_runtime::log::Level;

// The warning is once per process: each test starts from an unset flag.
class UnreadErrorDetail : public testing::Test {
protected:
    void SetUp() override { detail::reset_unread_error_detail_reported(); }
    void TearDown() override { detail::reset_unread_error_detail_reported(); }

    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const auto& record : logs.records()) {
            if (record.level == Level::Warn && record.target == request_log_target)
                out.push_back(record.text);
        }
        return out;
    }

    mivo_test_service::LogCapture logs;
};

Node read_fields_only() {
    return NodeBuilder("error")
        .attr("code", "500")
        .attr("text", "internal-server-error")
        .attr("type", "wait")
        .attr("backoff", "30")
        .build();
}

std::string warning(std::string_view attributes, std::string_view children,
                    std::string_view payload) {
    return fmt::format(
        "IQ error carries detail this parser does not read: attributes={} children={} "
        "payload={}. Not lost \xE2\x80\x94 read them off the stanza itself. Names only, no values, "
        "since a value can hold a JID. Reported once per process.",
        attributes, children, payload);
}

TEST_F(UnreadErrorDetail, NothingUnreadLogsNothingAndLeavesTheFlagUnset) {
    report_unread_error_detail(read_fields_only());
    report_unread_error_detail(NodeBuilder("error").string_content("").build());
    EXPECT_TRUE(warnings().empty());
    EXPECT_FALSE(unread_error_detail_reported());

    // The next error with an extra attribute logs once; every later one logs nothing.
    report_unread_error_detail(
        NodeBuilder("error").attr("code", "400").attr("jid", "1@lid").build());
    report_unread_error_detail(NodeBuilder("error").attr("other", "x").build());
    EXPECT_TRUE(unread_error_detail_reported());
    EXPECT_EQ(warnings(), std::vector<std::string>{warning(R"(["jid"])", "[]", "None")});
}

TEST_F(UnreadErrorDetail, NamesOnlyNeverValues) {
    report_unread_error_detail(NodeBuilder("error")
                                   .attr("code", "403")
                                   .attr("by", "15551234567@lid")
                                   .child(NodeBuilder("violation").build())
                                   .build());
    const auto lines = warnings();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], warning(R"(["by"])", R"(["violation"])", "None"));
    EXPECT_EQ(lines[0].find("15551234567"), std::string::npos);
}

TEST_F(UnreadErrorDetail, PayloadKinds) {
    struct Case {
        Node child;
        std::string_view payload;
    };
    const Case cases[] = {
        {NodeBuilder("error").string_content("detail").build(), "Text"},
        {NodeBuilder("error").bytes({1}).build(), "Bytes"},
    };
    for (const auto& c : cases) {
        detail::reset_unread_error_detail_reported();
        const auto before = warnings().size();
        report_unread_error_detail(c.child);
        const auto lines = warnings();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back(), warning("[]", "[]", c.payload));
    }
}

TEST_F(UnreadErrorDetail, WarningsDisabledLogNothingAndLeaveTheFlagUnset) {
    corvana_runtime::log::set_level(Level::Error);
    report_unread_error_detail(NodeBuilder("error").attr("extra", "1").build());
    EXPECT_TRUE(warnings().empty());
    EXPECT_FALSE(unread_error_detail_reported());
}

}  // namespace
}  // namespace corvana_core::iq
