#include "corvana_binary/short_string.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace corvana_binary {
namespace {

TEST(ShortString, KeepsUpTo24BytesInlineAndLongerTextsOnTheHeap) {
    struct Case {
        std::size_t size;
        bool inline_;
    };
    const Case cases[] = {{0, true}, {1, true}, {24, true}, {25, false}, {300, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string text(c.size, 'x');
        ShortString s(text);
        EXPECT_EQ(s.view(), text);
        EXPECT_EQ(s.size(), c.size);
        EXPECT_EQ(s.empty(), c.size == 0);
        EXPECT_EQ(s.is_inline(), c.inline_);
        EXPECT_FALSE(s.is_borrowed());
        EXPECT_NE(s.data(), text.data());
    }
}

TEST(ShortString, CopyMoveAndAssignKeepTheText) {
    // One inline and one heap text, so every road between the two representations is taken.
    const std::string texts[] = {"15551234567", std::string(40, 'h')};
    for (const auto& text : texts) {
        for (const auto& previous : texts) {
            SCOPED_TRACE(text.size());
            SCOPED_TRACE(previous.size());
            const ShortString original(text);

            ShortString copied(original);
            EXPECT_EQ(copied.view(), text);
            if (!original.is_inline()) {
                EXPECT_NE(copied.data(), original.data());
            }

            ShortString assigned(previous);
            assigned = original;
            EXPECT_EQ(assigned.view(), text);
            EXPECT_EQ(original.view(), text);

            ShortString source(text);
            const char* heap = source.is_inline() ? nullptr : source.data();
            ShortString moved(std::move(source));
            EXPECT_EQ(moved.view(), text);
            if (heap) {
                EXPECT_EQ(moved.data(), heap);  // a heap text changes hands, not place
            }

            ShortString move_assigned(previous);
            move_assigned = std::move(moved);
            EXPECT_EQ(move_assigned.view(), text);
            if (heap) {
                EXPECT_EQ(move_assigned.data(), heap);
            }
        }
    }
}

TEST(ShortString, SelfAssignmentKeepsTheText) {
    for (const std::string& text : {std::string("short"), std::string(64, 'l')}) {
        SCOPED_TRACE(text.size());
        ShortString s(text);
        ShortString& alias = s;
        s = alias;
        EXPECT_EQ(s.view(), text);
        s = std::move(alias);
        EXPECT_EQ(s.view(), text);
    }
}

TEST(ShortString, BorrowedViewsAreNeverCopied) {
    static constexpr std::string_view short_text = "message";
    static constexpr std::string_view long_text =
        "mms4_media_retry_notification_encryption_enabled";
    for (std::string_view text : {short_text, long_text}) {
        SCOPED_TRACE(text);
        const ShortString view = ShortString::borrowed(text);
        EXPECT_TRUE(view.is_borrowed());
        EXPECT_EQ(view.data(), text.data());
        EXPECT_EQ(view.view(), text);

        ShortString copied(view);
        EXPECT_TRUE(copied.is_borrowed());
        EXPECT_EQ(copied.data(), text.data());

        ShortString assigned("other");
        assigned = view;
        EXPECT_EQ(assigned.data(), text.data());

        ShortString moved(std::move(copied));
        EXPECT_EQ(moved.data(), text.data());
    }
}

TEST(ShortString, ToOwnedCopiesABorrowedText) {
    struct Case {
        std::string_view text;
        bool inline_;
    };
    const Case cases[] = {
        {"message", true},
        {"mms4_media_retry_notification_encryption_enabled", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ShortString owned = ShortString::borrowed(c.text).to_owned();
        EXPECT_FALSE(owned.is_borrowed());
        EXPECT_EQ(owned.is_inline(), c.inline_);
        EXPECT_NE(owned.data(), c.text.data());
        EXPECT_EQ(owned.view(), c.text);

        // An owned heap text is duplicated as well, so the two never share storage.
        const ShortString again = owned.to_owned();
        EXPECT_EQ(again.view(), c.text);
        if (!c.inline_) {
            EXPECT_NE(again.data(), owned.data());
        }
    }
}

TEST(ShortString, ComparesHashesAndFormatsAsItsText) {
    const ShortString a("abc");
    const ShortString b = ShortString::borrowed("abd");
    EXPECT_TRUE(a == std::string_view("abc"));
    EXPECT_TRUE(a == ShortString::borrowed("abc"));
    EXPECT_FALSE(a == b);
    EXPECT_LT(a, b);
    EXPECT_LT(ShortString("ab"), a);  // a proper prefix sorts first
    EXPECT_EQ(std::hash<ShortString>{}(a), std::hash<std::string_view>{}("abc"));
    EXPECT_EQ(fmt::format("[{}]", a), "[abc]");
    EXPECT_EQ(a.str(), "abc");
}

}  // namespace
}  // namespace corvana_binary
