#include "zorvane_ui/id.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

namespace zorvane_ui {
namespace {

enum class Row : std::uint16_t { Fifth = 5 };

// Characters and floats are refused at compile time; bytes as numbers are fine.
static_assert(IdPart<std::string> && IdPart<const char*> && IdPart<std::int64_t>);
static_assert(IdPart<std::uint8_t> && IdPart<Row> && IdPart<Id>);
static_assert(IdPart<std::array<std::uint8_t, 16>> && IdPart<std::vector<std::byte>>);
static_assert(!IdPart<char> && !IdPart<char32_t> && !IdPart<float> && !IdPart<double>);

// Element ids can be constants.
constexpr Id composer_text = Id::make("composer-text");
static_assert(composer_text == Id::from_value(0x1c411bba95e71953ULL));

TEST(IdHash, ValuesNeverChange) {
    // Values worked out independently from the documented algorithm; a change here changes
    // every remembered widget state and every accessibility node id.
    std::array<std::uint8_t, 16> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    struct Case {
        std::string_view what;
        Id id;
        std::uint64_t value;
    };
    const Case cases[] = {
        {"text", Id::make("chat-list"), 0x2814f2ebd2726ea5ULL},
        {"accessibility root", Id::make("accesskit_root"), 0x27f450cde90e03bfULL},
        {"empty text", Id::make(""), 0x806630a7c24b2be4ULL},
        {"zero", Id::make(0), 0xcabffdc5e8b5e201ULL},
        {"minus one", Id::make(-1), 0xeccd70a41e3fe8c4ULL},
        {"bytes", Id::make(key), 0x3731c1da0c0b3c08ULL},
        {"tuple", Id::make("bubble", "123@pn.ruvevidu.net", "3EB0ABCDEF"), 0x5d146aa5e8a2a6abULL},
        {"child", Id::make("bubble", "x", "y").with("popup"), 0x5bed9086930937abULL},
        {"id as part", Id::make("bubble", Id::make("poll-result-option", 2)),
         0xa15f1dbf8a24d6ceULL},
        {"under null", Id::null().with("a"), 0x7987bddff04fba4dULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.id.value(), c.value);
    }
}

TEST(IdHash, WhichPartsMakeTheSameId) {
    const std::string owned = "chat";
    const std::array<std::uint8_t, 4> bytes{'c', 'h', 'a', 't'};
    struct Case {
        std::string_view what;
        Id a;
        Id b;
        bool same;
    };
    const Case cases[] = {
        {"parts at once or one by one", Id::make("a", 1, "b"), Id::make("a").with(1).with("b"),
         true},
        {"owned or borrowed text", Id::make(owned), Id::make("chat"), true},
        {"integer widths and signs", Id::make(std::size_t{5}), Id::make(std::int8_t{5}), true},
        {"enum by value", Id::make(Row::Fifth), Id::make(5), true},
        {"order", Id::make("a", "b"), Id::make("b", "a"), false},
        {"split of one text", Id::make("ab", "c"), Id::make("a", "bc"), false},
        {"one text or two", Id::make("abc"), Id::make("ab", "c"), false},
        {"text or number", Id::make("1"), Id::make(1), false},
        {"text or bytes", Id::make("chat"), Id::make(bytes), false},
        {"child or sibling", Id::make("a").with("b"), Id::make("b"), false},
        {"id or its parts", Id::make("a", Id::make("b", "c")), Id::make("a", "b", "c"), false},
        {"made or under null", Id::make("a"), Id::null().with("a"), false},
        {"negative or large", Id::make(-1), Id::make(std::uint32_t{0xffffffff}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a == c.b, c.same);
    }
}

TEST(IdHash, RowsUnderOneParentAreDistinctAndNeverNull) {
    const Id list = Id::make("chat-list");
    std::unordered_set<Id> seen;
    for (std::uint64_t row = 0; row < 20'000; ++row) {
        const Id id = list.with(row);
        ASSERT_FALSE(id.is_null());
        ASSERT_TRUE(seen.insert(id).second) << "row " << row;
    }
    EXPECT_TRUE(Id::null().is_null());
    EXPECT_EQ(Id{}, Id::null());
}

}  // namespace
}  // namespace zorvane_ui
