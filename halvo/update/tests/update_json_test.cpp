#include "halvo_update/update_json.hpp"

#include <string>

#include <gtest/gtest.h>

namespace halvo::update_json {
namespace {

update::Pending sample() {
    return {.version = "1.6.0",
            .published = 1700000000,
            .file_name = "halvo-1.6.0-setup",
            .size = 4,
            .sha256 = std::string(64, 'a'),
            .url = "https://updates.example/linux/halvo-1.6.0-setup",
            .attempts = 0,
            .attempted_at = std::nullopt};
}

const std::string sha = std::string(64, 'b');
// The members of the object form before "attempts", each with its comma.
const std::string fields = R"("version": "1.6.0", "published": 5, "file_name": "f", "size": 4, )"
                           R"("sha256": ")" +
                           sha + R"(", "url": "u", )";

TEST(PendingJson, WritesOneMemberPerLineInFieldOrder) {
    auto pending = sample();
    pending.attempts = 1;
    pending.attempted_at = 1700000100;
    EXPECT_EQ(write_pending(pending),
              "{\n"
              "  \"version\": \"1.6.0\",\n"
              "  \"published\": 1700000000,\n"
              "  \"file_name\": \"halvo-1.6.0-setup\",\n"
              "  \"size\": 4,\n"
              "  \"sha256\": \"" +
                  std::string(64, 'a') +
                  "\",\n"
                  "  \"url\": \"https://updates.example/linux/halvo-1.6.0-setup\",\n"
                  "  \"attempts\": 1,\n"
                  "  \"attempted_at\": 1700000100\n"
                  "}");
}

TEST(PendingJson, FirstDownloadReadsBackAsWritten) {
    const auto pending = sample();
    const std::string text = write_pending(pending);
    EXPECT_NE(text.find("\"attempted_at\": null"), std::string::npos);
    const auto read = read_pending(text);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, pending);
}

TEST(PendingJson, ReadsTheAcceptedForms) {
    struct Case {
        std::string name;
        std::string text;
        std::uint32_t attempts;
        std::optional<std::uint64_t> attempted_at;
    };
    const Case cases[] = {
        {"without attempted_at", "{" + fields + R"("attempts": 0})", 0, std::nullopt},
        {"attempted_at null", "{" + fields + R"("attempts": 2, "attempted_at": null})", 2,
         std::nullopt},
        {"largest values",
         "{" + fields + R"("attempts": 4294967295, "attempted_at": 18446744073709551615})",
         4294967295u, 18446744073709551615u},
        // Unknown keys are skipped whatever they hold.
        {"unknown nested key", "{" + fields + R"("x": {"a": [1, {"b": null}]}, "attempts": 1})", 1,
         std::nullopt},
        {"array form", R"(["1.6.0", 5, "f", 4, ")" + sha + R"(", "u", 3, 99])", 3, 99},
        {"white space around", " \t\r\n{" + fields + "\"attempts\": 0}\n ", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_pending(c.text);
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(read->version, "1.6.0");
        EXPECT_EQ(read->published, 5u);
        EXPECT_EQ(read->file_name, "f");
        EXPECT_EQ(read->sha256, sha);
        EXPECT_EQ(read->attempts, c.attempts);
        EXPECT_EQ(read->attempted_at, c.attempted_at);
    }
}

TEST(PendingJson, RefusesBrokenRecords) {
    struct Case {
        std::string name;
        std::string text;
        std::string error_part;
    };
    const Case cases[] = {
        {"missing attempts", "{" + fields.substr(0, fields.size() - 2) + "}", "`attempts`"},
        {"repeated key", "{" + fields + R"("attempts": 0, "attempts": 0})",
         "duplicate field `attempts`"},
        {"attempts too large", "{" + fields + R"("attempts": 4294967296})", "attempts"},
        {"negative size", R"({"version": "1", "published": 5, "file_name": "f", "size": -1})",
         "size"},
        {"size with exponent",
         R"({"version": "1", "published": 5, "file_name": "f", "size": 1.0e3})", "size"},
        {"number as text", "{" + fields + R"("attempts": "1"})", "attempts"},
        {"short array", R"(["1.6.0", 5, "f", 4, ")" + sha + R"(", "u", 3])",
         "struct Pending with 8 elements"},
        {"long array", R"(["1.6.0", 5, "f", 4, ")" + sha + R"(", "u", 3, null, 1])", "trailing"},
        {"text after the value", "{" + fields + R"("attempts": 0} x)", ""},
        {"not a record", R"("pending")", "struct Pending"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_pending(c.text);
        ASSERT_FALSE(read.has_value());
        EXPECT_NE(read.error().find(c.error_part), std::string::npos) << read.error();
    }
}

TEST(PendingJson, NestingIsLimitedTo127Levels) {
    const std::string start = "{" + fields + R"("attempts": 0, "x": )";
    // The record's object is the first level.
    const auto nested = [](int levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    EXPECT_TRUE(read_pending(start + nested(126) + "}").has_value());
    EXPECT_FALSE(read_pending(start + nested(127) + "}").has_value());
}

}  // namespace
}  // namespace halvo::update_json
