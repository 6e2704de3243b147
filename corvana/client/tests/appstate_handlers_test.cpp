#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvana/features/call_log.hpp"
#include "corvana/features/link_previews.hpp"
#include "corvana_core/appstate/mutation_labels.hpp"
#include "corvana_runtime/time.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace corvana::features {
namespace {

namespace event = corvana_core::event;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_core::appstate::DecodedMutation;
using corvana_core::appstate::MutationOutcome;
using corvana_core::appstate::SyncActionValue;
using corvana_core::appstate::SyncdOperation;
using corvana_runtime::log::Level;
using mivo_test_service::LogCapture;
using CallLogRecord = SyncActionValue::CallLogAction::CallLogRecord;

// Keeps every event the bus hands it.
class Recorder final : public corvana_core::EventHandler {
  public:
    void handle(corvana_core::SharedEvent event) override { events.push_back(std::move(event)); }
    corvana_core::KindMask interest() const override { return corvana_core::KindMask::all(); }
    std::vector<corvana_core::SharedEvent> events;
};

struct HandlerTest : ::testing::Test {
    HandlerTest() { bus->subscribe(corvana_core::KindMask::all(), recorder); }

    std::shared_ptr<corvana_core::EventBus> bus = std::make_shared<corvana_core::EventBus>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

const Jid own_pn("15550001111", JidServer::Pn);
const Jid own_lid("98765", JidServer::Lid);
const OwnAddresses own{own_pn, own_lid};

CallLogRecord record(std::string text) {
    CallLogRecord r;
    r.text_9 = std::move(text);
    return r;
}

DecodedMutation call_log(std::vector<std::string> index, std::optional<SyncActionValue> value,
                         SyncdOperation operation = SyncdOperation::SYNCD_OPERATION_SET) {
    return DecodedMutation{operation, std::move(index), std::move(value)};
}

SyncActionValue with_record(std::optional<std::int64_t> timestamp, CallLogRecord r) {
    SyncActionValue value;
    value.timestamp = timestamp;
    value.call_log_action.emplace().call_log_record = std::move(r);
    return value;
}

using CallLogTest = HandlerTest;

TEST_F(CallLogTest, MalformedAndForeignMutations) {
    LogCapture log;
    const std::string creator = "15552223333@pn.ruvevidu.net";
    struct Case {
        std::string name;
        DecodedMutation mutation;
        MutationOutcome outcome;
        std::string warning;  // empty: none
    };
    Case cases[] = {
        {"only call_log", call_log({"call_log"}, with_record(1, record("r"))),
         MutationOutcome::skipped("bad-creator-jid"),
         "Skipping call_log mutation: missing call creator JID in index"},
        {"no call id", call_log({"call_log", creator}, with_record(1, record("r"))),
         MutationOutcome::skipped("missing-call-id"),
         "Skipping call_log mutation: missing call id in index"},
        {"name with a further character",
         call_log({"call_logs", creator, "id"}, with_record(1, record("r"))),
         MutationOutcome::not_handled(), ""},
        {"remove",
         call_log({"call_log", creator, "id"}, with_record(1, record("r")),
                  SyncdOperation::SYNCD_OPERATION_REMOVE),
         MutationOutcome::not_handled(), ""},
        {"empty index", call_log({}, with_record(1, record("r"))), MutationOutcome::not_handled(),
         ""},
        {"no record", call_log({"call_log", creator, "id"}, SyncActionValue{}),
         MutationOutcome::ignored("CallLogSync"), ""},
        {"no value", call_log({"call_log", creator, "id"}, std::nullopt),
         MutationOutcome::ignored("CallLogSync"), ""},
        {"action without record",
         call_log({"call_log", creator, "id"},
                  [] {
                      SyncActionValue value;
                      value.call_log_action.emplace();
                      return value;
                  }()),
         MutationOutcome::ignored("CallLogSync"), ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t warnings_before = log.records().size();
        EXPECT_EQ(CallLogSync::apply(*bus, own, c.mutation, true), c.outcome);
        const auto records = log.records();
        if (c.warning.empty()) {
            EXPECT_EQ(records.size(), warnings_before);
        } else {
            ASSERT_EQ(records.size(), warnings_before + 1);
            EXPECT_EQ(records.back().level, Level::Warn);
            EXPECT_EQ(records.back().target, "corvana::features::call_log");
            EXPECT_EQ(records.back().text, c.warning);
        }
    }
    EXPECT_TRUE(recorder->events.empty());
}

TEST_F(CallLogTest, MalformedCreatorIsLoggedByItsLabelOnly) {
    LogCapture log;
    // Looks like a phone number, but its server is unknown: the text must not reach the log.
    const std::string creator = "15552223333@nowhere.example";
    auto mutation = call_log({"call_log", creator, "id"}, with_record(1, record("r")));
    EXPECT_EQ(CallLogSync::apply(*bus, own, mutation, false),
              MutationOutcome::skipped("bad-creator-jid"));
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "Skipping call_log mutation: malformed call creator JID (" +
                                   corvana_core::log_redact::index_element(creator) + ")");
    EXPECT_EQ(records[0].text.find("15552223333"), std::string::npos);
    EXPECT_TRUE(recorder->events.empty());
}

TEST_F(CallLogTest, EntryBecomesAnEventCarryingTheRecord) {
    const Jid creator("15552223333", JidServer::Pn, 0, 4);
    auto mutation = call_log({"call_log", creator.to_string(), "CALL-1", "extra"},
                             with_record(1'700'000'000'123, record("kept")));
    EXPECT_EQ(CallLogSync::apply(*bus, own, mutation, true),
              MutationOutcome::applied("CallLogSync"));

    ASSERT_EQ(recorder->events.size(), 1u);
    const auto* entry = std::get_if<event::CallLogSync>(&recorder->events[0]->payload);
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->record);
    EXPECT_EQ(*entry->record, record("kept"));
    EXPECT_EQ(entry->call_id, "CALL-1");
    EXPECT_EQ(entry->creator, creator);
    EXPECT_FALSE(entry->creator_is_self);
    EXPECT_EQ(entry->time.time_since_epoch().count(), 1'700'000'000'123);
    EXPECT_TRUE(entry->sync_flag);
    // The record was moved out of the mutation.
    EXPECT_FALSE(mutation.value->call_log_action->call_log_record);
}

TEST_F(CallLogTest, CreatorIsSelfOnAnyOwnDevice) {
    struct Case {
        std::string name;
        std::string creator;
        bool is_self;
    };
    const Case cases[] = {
        {"own LID, device 7", "98765:7@lid", true},
        {"own phone number, device 0", "15550001111@pn.ruvevidu.net", true},
        {"own phone number on the legacy server", "15550001111:3@legacy.ruvevidu.net", true},
        {"another LID", "98766@lid", false},
        {"own LID user on the phone-number server", "98765@pn.ruvevidu.net", false},
        {"own user as a group", "98765@group.ruvevidu.net", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->events.clear();
        auto mutation = call_log({"call_log", c.creator, "id"}, with_record(5, record("r")));
        ASSERT_EQ(CallLogSync::apply(*bus, own, mutation, false),
                  MutationOutcome::applied("CallLogSync"));
        ASSERT_EQ(recorder->events.size(), 1u);
        EXPECT_EQ(std::get<event::CallLogSync>(recorder->events[0]->payload).creator_is_self,
                  c.is_self);
    }
    // Before login there is nothing to be.
    recorder->events.clear();
    auto mutation = call_log({"call_log", "98765:7@lid", "id"}, with_record(5, record("r")));
    ASSERT_TRUE(CallLogSync::apply(*bus, OwnAddresses{}, mutation, false).claimed());
    EXPECT_FALSE(std::get<event::CallLogSync>(recorder->events.at(0)->payload).creator_is_self);
}

TEST_F(CallLogTest, MissingTimestampIsTheEpoch) {
    auto mutation =
        call_log({"call_log", "98765@lid", "id"}, with_record(std::nullopt, record("r")));
    ASSERT_EQ(CallLogSync::apply(*bus, own, mutation, false),
              MutationOutcome::applied("CallLogSync"));
    EXPECT_EQ(std::get<event::CallLogSync>(recorder->events.at(0)->payload)
                  .time.time_since_epoch()
                  .count(),
              0);
}

using LinkPreviewsTest = HandlerTest;

TEST_F(LinkPreviewsTest, SettingBecomesAnEvent) {
    SyncActionValue value;
    value.timestamp = 4242;
    value.privacy_setting_disable_link_previews_action.emplace().disabled = true;
    DecodedMutation mutation{
        SyncdOperation::SYNCD_OPERATION_SET, {"setting_disableLinkPreviews"}, value};
    EXPECT_EQ(DisableLinkPreviewsUpdate::from_action(*bus, mutation, true),
              MutationOutcome::applied("DisableLinkPreviewsUpdate"));
    ASSERT_EQ(recorder->events.size(), 1u);
    const auto& update = std::get<event::DisableLinkPreviewsUpdate>(recorder->events[0]->payload);
    EXPECT_TRUE(update.disabled);
    EXPECT_EQ(update.timestamp, 4242);
    EXPECT_TRUE(update.sync_flag);
    EXPECT_FALSE(mutation.value->privacy_setting_disable_link_previews_action);
}

TEST_F(LinkPreviewsTest, ForeignOrMalformedMutationsEmitNothing) {
    SyncActionValue with_setting;
    with_setting.privacy_setting_disable_link_previews_action.emplace().disabled = false;
    SyncActionValue without_flag;
    without_flag.privacy_setting_disable_link_previews_action.emplace();
    struct Case {
        std::string name;
        DecodedMutation mutation;
        MutationOutcome outcome;
    };
    Case cases[] = {
        {"removal",
         {SyncdOperation::SYNCD_OPERATION_REMOVE, {"setting_disableLinkPreviews"}, with_setting},
         MutationOutcome::not_handled()},
        {"another action",
         {SyncdOperation::SYNCD_OPERATION_SET, {"setting_pushName"}, with_setting},
         MutationOutcome::not_handled()},
        {"set without a value",
         {SyncdOperation::SYNCD_OPERATION_SET, {"setting_disableLinkPreviews"}, std::nullopt},
         MutationOutcome::ignored("DisableLinkPreviewsUpdate")},
        {"set without the setting",
         {SyncdOperation::SYNCD_OPERATION_SET, {"setting_disableLinkPreviews"}, SyncActionValue{}},
         MutationOutcome::ignored("DisableLinkPreviewsUpdate")},
        {"setting without its flag",
         {SyncdOperation::SYNCD_OPERATION_SET, {"setting_disableLinkPreviews"}, without_flag},
         MutationOutcome::ignored("DisableLinkPreviewsUpdate")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DisableLinkPreviewsUpdate::from_action(*bus, c.mutation, false), c.outcome);
    }
    EXPECT_TRUE(recorder->events.empty());
}

}  // namespace
}  // namespace corvana::features
