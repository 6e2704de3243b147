#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_core/callback_slot.hpp"
#include "corvana_core/frame_buffer_view.hpp"
#include "corvana_core/node_text.hpp"
#include "corvana_core/time.hpp"

namespace corvana_core {
namespace {

TEST(CallbackSlot, RunsOnceAndNeverOnDrop) {
    int runs = 0;
    CallbackSlot slot([&] { ++runs; });
    slot.take_and_run();
    slot.take_and_run();
    EXPECT_EQ(runs, 1);

    {
        CallbackSlot dropped([&] { ++runs; });
    }
    EXPECT_EQ(runs, 1);

    // The callback may use its own slot: the lock is not held while it runs.
    CallbackSlot self;
    self.set([&] {
        ++runs;
        self.set([&] { runs += 10; });
    });
    self.take_and_run();
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(self.holds());
    self.drop();
    EXPECT_FALSE(self.holds());
}

TEST(SystemTimeSource, MillisecondsAroundTheEpoch) {
    using namespace std::chrono;
    const system_clock::time_point epoch{};
    EXPECT_EQ(time::unix_millis(epoch + seconds(1)), 1000);
    EXPECT_EQ(time::unix_millis(epoch + microseconds(1999)), 1);
    // A clock before 1970 gives negative milliseconds instead of stopping the program.
    EXPECT_EQ(time::unix_millis(epoch - seconds(1)), -1000);
    EXPECT_EQ(time::unix_millis(epoch - microseconds(1)), -1);
    EXPECT_GT(time::SystemTimeSource::now_millis(), 1'600'000'000'000);
}

TEST(FrameBufferView, WorksAfterTheHeader) {
    std::vector<std::uint8_t> buffer = {0xAA, 0xBB, 0xCC, 1, 2, 3};
    FrameBufferView view(buffer, 3);
    EXPECT_EQ(view.size(), 3u);
    view.bytes_mut()[0] = 9;
    view.resize(5, 0x7F);
    EXPECT_EQ(buffer, (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC, 9, 2, 3, 0x7F, 0x7F}));
    view.truncate(10);  // never grows
    EXPECT_EQ(view.size(), 5u);
    view.truncate(1);
    EXPECT_EQ(buffer, (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC, 9}));
    view.resize(0, 0);
    EXPECT_EQ(buffer.size(), 3u);
}

TEST(NodeText, AttributesSortedByKey) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> attrs;
        std::string text;
    };
    const Case cases[] = {
        {{{"type", "get"}, {"id", "1"}, {"to", "s"}}, R"( id="1" to="s" type="get")"},
        {{{"ab", "2"}, {"a", "1"}}, R"( a="1" ab="2")"},
        {{{"b", "x"}, {"B", "y"}}, R"( B="y" b="x")"},  // bytes, not letters
        {{}, ""},
        {{{"q", "say \"hi\""}}, R"( q="say "hi"")"},  // nothing is escaped
    };
    for (const auto& c : cases) {
        corvana_binary::Attrs attrs;
        for (const auto& [k, v] : c.attrs)
            attrs.push_back({corvana_binary::ShortString(k),
                             corvana_binary::NodeValue(corvana_binary::ShortString(v))});
        std::string out;
        node_text::attribute_text_sorted(attrs, out);
        EXPECT_EQ(out, c.text);
    }

    // An address value in its text form; a repeated key writes the first value.
    corvana_binary::Attrs attrs;
    attrs.push_back(
        {corvana_binary::ShortString("to"),
         corvana_binary::NodeValue(corvana_binary::Jid("1", corvana_binary::JidServer::Lid))});
    attrs.push_back({corvana_binary::ShortString("id"),
                     corvana_binary::NodeValue(corvana_binary::ShortString("a"))});
    attrs.push_back({corvana_binary::ShortString("id"),
                     corvana_binary::NodeValue(corvana_binary::ShortString("b"))});
    std::string out;
    node_text::attribute_text_sorted(attrs, out);
    EXPECT_EQ(out, R"( id="a" id="a" to="1@lid")");
}

}  // namespace
}  // namespace corvana_core
