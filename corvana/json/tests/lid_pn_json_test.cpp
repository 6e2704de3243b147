#include "corvana_json/lid_pn_json.hpp"

#include <string>

#include <gtest/gtest.h>

#include "error_kind.hpp"

namespace corvana_json {
namespace {

using testing::kind_name;

LidPnEntry entry(std::string lid, std::string phone, std::int64_t created_at,
                 LearningSource source) {
    return LidPnEntry{std::move(lid), std::move(phone), created_at, source};
}

TEST(LidPnJson, WritesTheFourKeysInOrder) {
    EXPECT_EQ(lid_pn_json::write(entry("100200", "15550001", 1700000000, LearningSource::Usync)),
              R"({"lid":"100200","phone_number":"15550001","created_at":1700000000,)"
              R"("learning_source":"usync"})");
    EXPECT_EQ(lid_pn_json::write(entry("a\"\\", "\n", INT64_MIN, LearningSource::Other)),
              R"({"lid":"a\"\\","phone_number":"\n","created_at":-9223372036854775808,)"
              R"("learning_source":"other"})");
}

TEST(LidPnJson, EveryLearningSourceNameRoundTrips) {
    const std::string_view names[] = {"usync",
                                      "peer_pn_message",
                                      "peer_lid_message",
                                      "recipient_latest_lid",
                                      "migration_sync_latest",
                                      "migration_sync_old",
                                      "blocklist_active",
                                      "blocklist_inactive",
                                      "pairing",
                                      "device_notification",
                                      "other"};
    for (std::size_t value = 0; value < std::size(names); ++value) {
        SCOPED_TRACE(names[value]);
        const auto source = static_cast<LearningSource>(value);
        EXPECT_EQ(learning_source_json::name(source), names[value]);
        EXPECT_EQ(learning_source_json::from_str(names[value]), source);
        const auto e = entry("1", "2", 3, source);
        const std::string text = lid_pn_json::write(e);
        EXPECT_NE(text.find(std::string("\"") + std::string(names[value]) + "\""),
                  std::string::npos);
        EXPECT_EQ(lid_pn_json::read(text), e);
    }
    EXPECT_EQ(learning_source_json::from_str("Usync").error(), "unknown LearningSource: Usync");
}

TEST(LidPnJson, ReadsTheAcceptedForms) {
    struct Case {
        std::string name;
        std::string text;
        LidPnEntry expected;
    };
    const Case cases[] = {
        {"negative created_at",
         R"({"lid":"1","phone_number":"2","created_at":-5,"learning_source":"pairing"})",
         entry("1", "2", -5, LearningSource::Pairing)},
        {"keys in another order with an unknown key",
         R"({"learning_source":"other","x":[1,{"a":null}],"created_at":0,"phone_number":"2",)"
         R"("lid":"1"})",
         entry("1", "2", 0, LearningSource::Other)},
        {"array of four", R"(["1","2",7,"migration_sync_old"])",
         entry("1", "2", 7, LearningSource::MigrationSyncOld)},
        {"white space around",
         " \n{\"lid\":\"1\",\"phone_number\":\"2\",\"created_at\":1,"
         "\"learning_source\":\"usync\"}\t",
         entry("1", "2", 1, LearningSource::Usync)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = lid_pn_json::read(c.text);
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        EXPECT_EQ(*read, c.expected);
    }
}

TEST(LidPnJson, RefusesMalformedRecords) {
    struct Case {
        std::string name;
        std::string text;
        std::string_view kind;
        std::string message;
    };
    const Case cases[] = {
        {"source in other case",
         R"({"lid":"1","phone_number":"2","created_at":1,"learning_source":"USYNC"})", "Custom",
         "unknown LearningSource: USYNC"},
        {"source with a hyphen",
         R"({"lid":"1","phone_number":"2","created_at":1,"learning_source":"peer-pn-message"})",
         "Custom", "unknown LearningSource: peer-pn-message"},
        {"source as a number",
         R"({"lid":"1","phone_number":"2","created_at":1,"learning_source":0})", "InvalidType",
         "invalid type: integer `0`, expected a string"},
        {"created_at with a fraction",
         R"({"lid":"1","phone_number":"2","created_at":1.0,"learning_source":"usync"})",
         "InvalidType", "invalid type: floating point `1.0`, expected i64"},
        {"created_at with an exponent",
         R"({"lid":"1","phone_number":"2","created_at":1e3,"learning_source":"usync"})",
         "InvalidType", "invalid type: floating point `1000.0`, expected i64"},
        {"without created_at", R"({"lid":"1","phone_number":"2","learning_source":"usync"})",
         "MissingField", "missing field `created_at`"},
        {"lid twice",
         R"({"lid":"1","lid":"1","phone_number":"2","created_at":1,"learning_source":"usync"})",
         "DuplicateField", "duplicate field `lid`"},
        {"lid null", R"({"lid":null,"phone_number":"2","created_at":1,"learning_source":"usync"})",
         "InvalidType", "invalid type: null, expected a string"},
        {"array of three", R"(["1","2",3])", "InvalidLength",
         "invalid length 3, expected struct LidPnEntry with 4 elements"},
        {"array of five", R"(["1","2",3,"usync",0])", "InvalidLength",
         "invalid length 5, expected struct LidPnEntry with 4 elements"},
        {"second value",
         R"({"lid":"1","phone_number":"2","created_at":1,"learning_source":"usync"} {})",
         "TrailingCharacters", "trailing characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = lid_pn_json::read(c.text);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(kind_name(read.error()), c.kind);
        EXPECT_EQ(read.error().message(), c.message);
    }
}

}  // namespace
}  // namespace corvana_json
