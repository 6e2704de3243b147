#include "corvana/app_state/mutation_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvana/appstate/clear_chat_flags.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace {

using corvana::app_state::DecodedMutation;
using corvana::app_state::MutationOutcome;
using corvana::app_state::report_mutation_outcome;
using Level = corvana_runtime::log::Level;

DecodedMutation mutation(std::vector<std::string> index) {
    DecodedMutation m;
    m.index = std::move(index);
    return m;
}

std::vector<std::string> warnings(const mivo_test_service::LogCapture& logs) {
    std::vector<std::string> out;
    for (const auto& r : logs.records())
        if (r.level == Level::Warn && r.target == "Client/AppState") out.push_back(r.text);
    return out;
}

TEST(MutationReport, MissingPayloadWarnsWithTheSanitisedAction) {
    const std::string cut48(48, 'a');
    struct Case {
        const char* name;
        std::vector<std::string> index;
        std::string warning;
    };
    const Case cases[] = {
        {"empty index",
         {},
         "<no-command> mutation missing CallLogSync payload; index has 0 element(s)"},
        {"empty first element",
         {"", "x", "y"},
         "<no-command> mutation missing CallLogSync payload; index has 3 element(s)"},
        {"48 characters whole",
         {cut48},
         cut48 + " mutation missing CallLogSync payload; index has 1 element(s)"},
        {"49 characters cut",
         {cut48 + "b", "1"},
         cut48 + "\u2026 mutation missing CallLogSync payload; index has 2 element(s)"},
        {"controls and direction marks",
         {"a\tb\nc\u200fd\u202ee"},
         "a\ufffdb\ufffdc\ufffdd\ufffde mutation missing CallLogSync payload; index has 1 "
         "element(s)"},
        {"other scripts and emoji pass",
         {"\u0645\u0631\u062d\u0628\u0627\U0001F600call_log"},
         "\u0645\u0631\u062d\u0628\u0627\U0001F600call_log mutation missing CallLogSync payload; "
         "index has 1 element(s)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mivo_test_service::LogCapture logs;
        const auto outcome = MutationOutcome::ignored("CallLogSync");
        EXPECT_EQ(report_mutation_outcome(nullptr, 0, "call_log", mutation(c.index), outcome),
                  outcome);
        EXPECT_EQ(warnings(logs), std::vector<std::string>{c.warning});
    }
}

TEST(MutationReport, OtherOutcomesNeverWarn) {
    const MutationOutcome outcomes[] = {
        MutationOutcome::applied("CallLogSync"),
        MutationOutcome::skipped("bad-creator-jid"),
        MutationOutcome::not_handled(),
    };
    mivo_test_service::LogCapture logs;
    for (const auto& outcome : outcomes)
        EXPECT_EQ(report_mutation_outcome(nullptr, 1, "none", mutation({"call_log"}), outcome),
                  outcome);
    EXPECT_TRUE(warnings(logs).empty());
}

TEST(MutationReport, WarningsOffWriteNothing) {
    mivo_test_service::LogCapture logs;
    corvana_runtime::log::set_level(Level::Error);
    const auto outcome = MutationOutcome::ignored("SelfPushNameUpdated");
    EXPECT_EQ(
        report_mutation_outcome(nullptr, 0, "push_name", mutation({"setting_pushName"}), outcome),
        outcome);
    EXPECT_TRUE(logs.records().empty());
}

TEST(MutationReport, TraceComesFirstAndOnlyWithAContext) {
    mivo_test_service::LogCapture logs;
    std::vector<std::string> order;
    corvana::app_state::MutationTrace trace = [&](std::uint8_t full, std::string_view handler,
                                                  const DecodedMutation& m,
                                                  const MutationOutcome&) {
        EXPECT_EQ(full, 1);
        EXPECT_EQ(m.index.size(), 1u);
        order.push_back("trace " + std::string(handler));
        EXPECT_TRUE(warnings(logs).empty());
    };
    const auto outcome = MutationOutcome::ignored("SelfPushNameUpdated");
    report_mutation_outcome(&trace, 1, "push_name", mutation({"setting_pushName"}), outcome);
    EXPECT_EQ(order, std::vector<std::string>{"trace push_name"});
    EXPECT_EQ(warnings(logs).size(), 1u);

    order.clear();
    report_mutation_outcome(nullptr, 1, "push_name", mutation({"setting_pushName"}), outcome);
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(warnings(logs).size(), 2u);
}

TEST(MissingPayloadWarning, RunsTheHandlerAndWarnsOnlyWhenMissing) {
    mivo_test_service::LogCapture logs;
    int handled = 0;
    auto handle = [&] { ++handled; };
    const std::vector<std::string> index = {"mute", "x"};
    using corvana::app_state::PayloadCheck;
    EXPECT_EQ(corvana::app_state::warn_missing_payload(handle, index, PayloadCheck{}),
              PayloadCheck{});
    EXPECT_TRUE(warnings(logs).empty());
    const PayloadCheck missing{"MuteAction"};
    EXPECT_EQ(corvana::app_state::warn_missing_payload({}, {}, missing), missing);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(warnings(logs),
              std::vector<std::string>{
                  "<no-command> mutation missing MuteAction payload; index has 0 element(s)"});
}

TEST(ClearChatFlags, ReadFromTheIndex) {
    using corvana::appstate::NamedFlag;
    struct Case {
        std::vector<std::string> index;
        bool starred;
        bool media;
    };
    const Case cases[] = {
        {{"clearChat", "1@pn.ruvevidu.net"}, false, false},
        {{"clearChat", "1@pn.ruvevidu.net", "1"}, true, false},
        {{"clearChat", "1@pn.ruvevidu.net", "1", "1"}, true, true},
        {{"clearChat", "1@pn.ruvevidu.net", "0", "1"}, false, true},
        {{"clearChat", "1@pn.ruvevidu.net", "11", "2"}, false, false},
        {{"clearChat", "1@pn.ruvevidu.net", "", " 1"}, false, false},
        {{}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index.size());
        auto flags = corvana::appstate::delete_chat_flag_names(c.index);
        EXPECT_EQ(flags[0], (NamedFlag{"delete_starred", c.starred}));
        EXPECT_EQ(flags[1], (NamedFlag{"delete_media", c.media}));
    }
}

}  // namespace
