#include "zorvane_ui/memory.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zorvane_ui/geometry.hpp"

namespace zorvane_ui {
namespace {

const Id bubble = Id::make("bubble", "123@pn.ruvevidu.net", "3EB0AA");
const Id react_rect = bubble.with("react-rect");
constexpr ViewportId chat_window{7};

TEST(IdMemoryValues, TypesUnderOneIdAreSeparateEntries) {
    IdMemory memory;
    memory.insert(bubble, Rect{{1, 2}, {3, 4}});
    memory.insert(bubble, std::string("text rect"));
    memory.insert(bubble.with("popup"), true);

    EXPECT_EQ(memory.size(), 3u);
    EXPECT_EQ(memory.get<Rect>(bubble), (Rect{{1, 2}, {3, 4}}));
    EXPECT_EQ(memory.get<std::string>(bubble), "text rect");
    // Another type under a used id, or the type under another id, is simply absent.
    EXPECT_EQ(memory.get<int>(bubble), std::nullopt);
    EXPECT_EQ(memory.get<Rect>(react_rect), std::nullopt);
    EXPECT_FALSE(memory.get<bool>(bubble).has_value());

    // Taking one type out leaves the other.
    EXPECT_EQ(memory.remove<std::string>(bubble), "text rect");
    EXPECT_EQ(memory.remove<std::string>(bubble), std::nullopt);
    EXPECT_TRUE(memory.contains<Rect>(bubble));
    EXPECT_FALSE(memory.contains<std::string>(bubble));

    memory.clear();
    EXPECT_TRUE(memory.empty());
}

TEST(IdMemoryValues, InsertReplacesAndGetOrInsertKeeps) {
    IdMemory memory;
    const Id offsets = Id::make("chat-row-offsets");

    int made = 0;
    auto make = [&] {
        ++made;
        return std::vector<float>{1.0f};
    };
    memory.get_or_insert_with<std::vector<float>>(offsets, make).push_back(2.0f);
    memory.get_or_insert_with<std::vector<float>>(offsets, make).push_back(3.0f);
    EXPECT_EQ(made, 1);  // made once; later calls reach the stored value in place
    EXPECT_EQ(memory.get<std::vector<float>>(offsets), (std::vector<float>{1.0f, 2.0f, 3.0f}));

    EXPECT_EQ(memory.get_or_insert(react_rect, 7), 7);
    EXPECT_EQ(memory.get_or_insert(react_rect, 9), 7);
    memory.insert(react_rect, 9);
    EXPECT_EQ(memory.get<int>(react_rect), 9);
    *memory.get_mut<int>(react_rect) += 1;
    EXPECT_EQ(memory.get<int>(react_rect), 10);
    EXPECT_EQ(memory.get_mut<int>(bubble), nullptr);

    // A default is handed out, not stored.
    EXPECT_EQ(memory.get_or_default<float>(bubble), 0.0f);
    EXPECT_FALSE(memory.contains<float>(bubble));

    // Values that cannot be assigned (closures with captures) are replaced whole.
    auto reader_of = [](int value) { return [value] { return value; }; };
    using Reader = decltype(reader_of(0));
    memory.insert(bubble, reader_of(1));
    memory.insert(bubble, reader_of(2));
    EXPECT_EQ((*memory.get_mut<Reader>(bubble))(), 2);
}

TEST(IdMemoryValues, SharedHandlesSurviveTheirEntry) {
    // Caches are kept as shared handles: a holder keeps its copy when the entry goes.
    IdMemory memory;
    const Id cache = Id::make("image-cache");
    auto& stored =
        memory.get_or_insert(cache, std::make_shared<std::vector<int>>(), Lifetime::Persistent);
    stored->push_back(4);
    const auto held = *memory.get<std::shared_ptr<std::vector<int>>>(cache);
    EXPECT_TRUE(memory.remove<std::shared_ptr<std::vector<int>>>(cache).has_value());
    EXPECT_EQ(*held, std::vector<int>{4});

    IdMemory moved = std::move(memory);
    moved.insert(cache, 1);
    EXPECT_EQ(moved.get<int>(cache), 1);
}

TEST(IdMemoryAging, UnusedTemporaryEntriesAgeOutAfterOneFrame) {
    IdMemory memory;
    const Id drawn = Id::make("drawn");
    const Id hidden = Id::make("hidden");
    const Id cache = Id::make("file-stamps");
    const Id glanced = Id::make("glanced");

    memory.begin_frame();
    memory.insert(drawn, 1);
    memory.insert(hidden, 2);
    memory.insert(glanced, 3);
    memory.insert(cache, 4, Lifetime::Persistent);
    memory.end_frame();
    EXPECT_EQ(memory.size(), 4u);  // all were used in the frame that made them

    memory.begin_frame();
    EXPECT_EQ(memory.get<int>(drawn), 1);           // reading counts as a use
    EXPECT_NE(memory.peek<int>(glanced), nullptr);  // peeking does not
    EXPECT_TRUE(memory.contains<int>(hidden));      // nor does asking
    memory.end_frame();
    EXPECT_TRUE(memory.contains<int>(drawn));
    EXPECT_FALSE(memory.contains<int>(hidden));
    EXPECT_FALSE(memory.contains<int>(glanced));
    EXPECT_TRUE(memory.contains<int>(cache));

    // Written between frames (an action handled after the frame): kept through the next frame
    // for the reader there, then aged out like the rest.
    memory.insert(react_rect, 5);
    memory.begin_frame();
    memory.end_frame();
    EXPECT_TRUE(memory.contains<int>(react_rect));
    EXPECT_FALSE(memory.contains<int>(drawn));
    memory.begin_frame();
    memory.end_frame();
    EXPECT_FALSE(memory.contains<int>(react_rect));
    EXPECT_TRUE(memory.contains<int>(cache));  // persistent entries stay however long unused

    memory.end_frame();  // an end without a begin does nothing
    EXPECT_TRUE(memory.contains<int>(cache));
}

TEST(IdMemoryAging, PersistenceIsKeptUntilRemoval) {
    struct Case {
        const char* what;
        Lifetime first;
        Lifetime second;
        bool kept;
    };
    const Case cases[] = {
        {"temporary twice", Lifetime::Temporary, Lifetime::Temporary, false},
        {"made persistent later", Lifetime::Temporary, Lifetime::Persistent, true},
        {"not made temporary by a later write", Lifetime::Persistent, Lifetime::Temporary, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IdMemory memory;
        const Id id = Id::make("card-height", "settings");
        memory.get_or_insert(id, 560.0f, c.first);
        memory.insert(id, 600.0f, c.second);
        for (int frame = 0; frame < 3; ++frame) {
            memory.begin_frame();
            memory.end_frame();
        }
        EXPECT_EQ(memory.contains<float>(id), c.kept);
        if (c.kept) {
            EXPECT_EQ(memory.get<float>(id), 600.0f);
        }
    }
}

TEST(IdMemoryAging, EachWindowAgesOnlyWhatItUsed) {
    IdMemory memory;
    const Id main_only = Id::make("chat-list");
    const Id chat_only = Id::make("chat-message-search");
    const Id shared = Id::make("composer-text");
    const Id chat_cache = Id::make("chat-window-cache");

    // The detached window's frame is built inside the main window's.
    memory.begin_frame(ViewportId::root());
    memory.insert(main_only, 1);
    memory.insert(shared, 1);
    memory.begin_frame(chat_window);
    memory.insert(chat_only, 2);
    memory.insert(chat_cache, 2, Lifetime::Persistent);
    EXPECT_EQ(memory.get<int>(shared), 1);  // the chat window used it last
    memory.end_frame();
    EXPECT_TRUE(memory.contains<int>(main_only));  // not the inner frame's to sweep
    memory.end_frame();

    // Main-window frames alone leave the idle detached window's state alone.
    for (int frame = 0; frame < 3; ++frame) {
        memory.begin_frame(ViewportId::root());
        memory.get<int>(main_only);
        memory.end_frame();
    }
    EXPECT_TRUE(memory.contains<int>(chat_only));
    EXPECT_TRUE(memory.contains<int>(shared));

    // The detached window's next frame drops what it did not use again.
    memory.begin_frame(chat_window);
    memory.get<int>(chat_only);
    memory.end_frame();
    EXPECT_TRUE(memory.contains<int>(chat_only));
    EXPECT_FALSE(memory.contains<int>(shared));
    EXPECT_TRUE(memory.contains<int>(main_only));

    // Closing the window drops its temporary state but no persistent entry.
    memory.forget_viewport(chat_window);
    EXPECT_FALSE(memory.contains<int>(chat_only));
    EXPECT_TRUE(memory.contains<int>(chat_cache));
    EXPECT_TRUE(memory.contains<int>(main_only));
}

}  // namespace
}  // namespace zorvane_ui
