#include "corvana_json/device_json.hpp"

#include <string>

#include <gtest/gtest.h>

#include "error_kind.hpp"

namespace corvana_json {
namespace {

using testing::kind_name;

DeviceInfo device(std::uint16_t id, std::optional<std::uint32_t> key_index = std::nullopt,
                  bool hosted = false) {
    return DeviceInfo{id, key_index, hosted};
}

DeviceListRecord list(std::string user, std::vector<DeviceInfo> devices, std::int64_t timestamp,
                      std::optional<std::string> phash = std::nullopt,
                      std::optional<std::uint32_t> raw_id = std::nullopt) {
    return DeviceListRecord{std::move(user), std::move(devices), timestamp, std::move(phash),
                            raw_id};
}

TEST(DeviceJson, WritesEveryEntryKeyAndLeavesOutOnlyAnAbsentRawId) {
    EXPECT_EQ(device_json::write(std::vector{device(3)}),
              R"([{"device_id":3,"key_index":null,"is_hosted":false}])");
    EXPECT_EQ(device_json::write({}), "[]");
    EXPECT_EQ(device_list_json::write(list("123", {device(0, 0), device(99, 5, true)}, -7)),
              R"({"user":"123","devices":[{"device_id":0,"key_index":0,"is_hosted":false},)"
              R"({"device_id":99,"key_index":5,"is_hosted":true}],"timestamp":-7,"phash":null})");
    EXPECT_EQ(device_list_json::write(list("1", {}, 1700000000, "2:abcdefgh", 4294967295u)),
              R"({"user":"1","devices":[],"timestamp":1700000000,"phash":"2:abcdefgh",)"
              R"("raw_id":4294967295})");
}

TEST(DeviceJson, RecordsReadBackAsWritten) {
    const DeviceListRecord records[] = {
        list("1", {}, 0),
        list("u\"\\", {device(1), device(2, 4294967295u, true)}, INT64_MIN, "", 0),
    };
    for (const auto& r : records) {
        const std::string text = device_list_json::write(r);
        const auto back = device_list_json::read(text);
        ASSERT_TRUE(back.has_value()) << back.error().to_string();
        EXPECT_EQ(*back, r);
        EXPECT_EQ(device_list_json::write(*back), text);
    }
}

TEST(DeviceJson, ReadsEntries) {
    struct Case {
        std::string name;
        std::string text;
        DeviceInfo expected;
    };
    const Case cases[] = {
        {"only device_id", R"({"device_id":3})", device(3)},
        {"all keys", R"({"device_id":65535,"key_index":4294967295,"is_hosted":true})",
         device(65535, 4294967295u, true)},
        {"key_index null", R"({"key_index":null,"device_id":1})", device(1)},
        {"unknown key", R"({"device_id":1,"lid":{"user":"x"}})", device(1)},
        {"array of two", "[3,null]", device(3)},
        {"array of three", "[3,7,true]", device(3, 7, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = device_json::read("[" + c.text + "]");
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        ASSERT_EQ(read->size(), 1u);
        EXPECT_EQ(read->front(), c.expected);
    }
}

TEST(DeviceJson, RefusesBrokenEntriesAndLists) {
    struct Case {
        std::string name;
        std::string text;
        std::string_view kind;
        std::string message;
        Position at;
    };
    const Case cases[] = {
        {"without device_id",
         R"([{"key_index":1}])",
         "MissingField",
         "missing field `device_id`",
         {1, 16}},
        {"device_id 65536",
         R"([{"device_id":65536}])",
         "InvalidValue",
         "invalid value: integer `65536`, expected u16",
         {1, 19}},
        {"device_id 70000",
         R"([{"device_id":70000}])",
         "InvalidValue",
         "invalid value: integer `70000`, expected u16",
         {1, 19}},
        {"key_index -1",
         R"([{"device_id":1,"key_index":-1}])",
         "InvalidValue",
         "invalid value: integer `-1`, expected u32",
         {1, 30}},
        {"key_index past 32 bits",
         R"([{"device_id":1,"key_index":4294967296}])",
         "InvalidValue",
         "invalid value: integer `4294967296`, expected u32",
         {1, 38}},
        {"is_hosted null",
         R"([{"device_id":1,"is_hosted":null}])",
         "InvalidType",
         "invalid type: null, expected a boolean",
         {1, 32}},
        {"is_hosted as text",
         R"([{"device_id":1,"is_hosted":"false"}])",
         "InvalidType",
         "invalid type: string \"false\", expected a boolean",
         {1, 35}},
        {"device_id twice",
         R"([{"device_id":1,"device_id":1}])",
         "DuplicateField",
         "duplicate field `device_id`",
         {1, 27}},
        {"array of one",
         "[[3]]",
         "InvalidLength",
         "invalid length 1, expected struct DeviceInfoDe with 3 elements",
         {1, 4}},
        {"array of four",
         "[[3,null,false,1]]",
         "InvalidLength",
         "invalid length 4, expected struct DeviceInfoDe with 3 elements",
         {1, 16}},
        {"entry as a number",
         "[3]",
         "InvalidType",
         "invalid type: integer `3`, expected struct DeviceInfoDe",
         {1, 2}},
        // The first failing entry fails the list.
        {"second entry broken",
         R"([{"device_id":1},{"device_id":-2},{}])",
         "InvalidValue",
         "invalid value: integer `-2`, expected u16",
         {1, 32}},
        {"null", "null", "InvalidType", "invalid type: null, expected a sequence", {1, 4}},
        {"object",
         R"({"device_id":1})",
         "InvalidType",
         "invalid type: map, expected a sequence",
         {1, 1}},
        {"second value", "[] []", "TrailingCharacters", "trailing characters", {1, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = device_json::read(c.text);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(kind_name(read.error()), c.kind);
        EXPECT_EQ(read.error().message(), c.message);
        EXPECT_EQ(read.error().position, c.at) << read.error().to_string();
    }
}

TEST(DeviceListJson, ReadsTheAcceptedForms) {
    struct Case {
        std::string name;
        std::string text;
        DeviceListRecord expected;
    };
    const Case cases[] = {
        {"without phash and raw_id", R"({"user":"1","devices":[],"timestamp":-5})",
         list("1", {}, -5)},
        {"nulls", R"({"user":"1","devices":[[2,null]],"timestamp":0,"phash":null,"raw_id":null})",
         list("1", {device(2)}, 0)},
        {"array of four", R"(["1",[],9,null])", list("1", {}, 9)},
        {"array of five", R"(["1",[],9,"h",3])", list("1", {}, 9, "h", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = device_list_json::read(c.text);
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        EXPECT_EQ(*read, c.expected);
    }
}

TEST(DeviceListJson, RefusesBrokenRecords) {
    struct Case {
        std::string name;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"no keys", "{}", "missing field `user`"},
        {"user only", R"({"user":"1"})", "missing field `devices`"},
        {"without timestamp", R"({"user":"1","devices":[]})", "missing field `timestamp`"},
        {"timestamp 1.0", R"({"user":"1","devices":[],"timestamp":1.0})",
         "invalid type: floating point `1.0`, expected i64"},
        {"timestamp past 64 bits", R"({"user":"1","devices":[],"timestamp":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"raw_id past 32 bits", R"({"user":"1","devices":[],"timestamp":0,"raw_id":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {"devices null", R"({"user":"1","devices":null,"timestamp":0})",
         "invalid type: null, expected a sequence"},
        {"phash as a number", R"({"user":"1","devices":[],"timestamp":0,"phash":1})",
         "invalid type: integer `1`, expected a string"},
        {"timestamp with an exponent", R"({"user":"1","devices":[],"timestamp":1e3})",
         "invalid type: floating point `1000.0`, expected i64"},
        {"device_id 70000 in the list", R"({"user":"1","devices":[{"device_id":70000}],"timestamp":0})",
         "invalid value: integer `70000`, expected u16"},
        {"device_id with a fraction", R"({"user":"1","devices":[{"device_id":1.0}],"timestamp":0})",
         "invalid type: floating point `1.0`, expected u16"},
        {"raw_id -1", R"({"user":"1","devices":[],"timestamp":0,"raw_id":-1})",
         "invalid value: integer `-1`, expected u32"},
        {"devices twice", R"({"user":"1","devices":[],"devices":[],"timestamp":0})",
         "duplicate field `devices`"},
        {"second value", R"({"user":"1","devices":[],"timestamp":0} {})", "trailing characters"},
        {"second value after an array", R"(["1",[],9,null] 0)", "trailing characters"},
        // A positional record gives phash, if only as null.
        {"array of three", R"(["1",[],9])",
         "invalid length 3, expected struct DeviceListRecordDe with 5 elements"},
        {"array of six", R"(["1",[],9,null,null,0])",
         "invalid length 6, expected struct DeviceListRecordDe with 5 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = device_list_json::read(c.text);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().message(), c.message);
    }
}

}  // namespace
}  // namespace corvana_json
