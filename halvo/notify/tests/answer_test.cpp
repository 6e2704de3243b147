#include "halvo_notify/answer.hpp"

#include <gtest/gtest.h>

namespace halvo::notify {
namespace {

TEST(ActivationText, WritesTheFieldsInOrderAndReadsThemBack) {
    struct Case {
        ToastAnswer answer;
        std::string_view text;
    };
    const Case cases[] = {
        {{ToastAction::Open, "1", "15551234567@pn.ruvevidu.net", "3EB0ABC", std::nullopt},
         "action=open&account=1&chat=15551234567%40pn.ruvevidu.net&message=3EB0ABC"},
        {{ToastAction::Read, "42", "123-456@group.ruvevidu.net", "", std::nullopt},
         "action=read&account=42&chat=123-456%40group.ruvevidu.net&message="},
        {{ToastAction::Reply, "7", "c", "m", "see you & bye"},
         "action=reply&account=7&chat=c&message=m&text=see%20you%20%26%20bye"},
        {{ToastAction::Reply, "7", "c", "m", ""}, "action=reply&account=7&chat=c&message=m"},
        {{ToastAction::Compose, "9", "c", "", std::nullopt},
         "action=compose&account=9&chat=c&message="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(activation_text(c.answer), c.text);
        EXPECT_EQ(parse_activation_text(c.text), c.answer);
    }
}

TEST(ParseActivationText, ReadsOnlyWellFormedAnswers) {
    struct Case {
        std::string_view text;
        std::optional<ToastAnswer> parsed;
    };
    const Case cases[] = {
        // The message is optional; an empty chat is allowed with Open only.
        {"action=open&account=1&chat=",
         ToastAnswer{ToastAction::Open, "1", "", std::nullopt, std::nullopt}},
        {"action=open&account=1&chat=&message=",
         ToastAnswer{ToastAction::Open, "1", "", "", std::nullopt}},
        {"action=read&account=1&chat=", std::nullopt},
        // Keys in any order; a key given twice keeps its last value; only Reply keeps the text.
        {"chat=c&account=2&action=read&action=open&text=x",
         ToastAnswer{ToastAction::Open, "2", "c", std::nullopt, std::nullopt}},
        {"action=reply&account=2&chat=c",
         ToastAnswer{ToastAction::Reply, "2", "c", std::nullopt, ""}},
        {"action=reply&account=2&chat=c&text=a%0Ab",
         ToastAnswer{ToastAction::Reply, "2", "c", std::nullopt, "a\nb"}},
        // Failures.
        {"", std::nullopt},
        {"action=open&account=1&chat=c&", std::nullopt},  // an empty last piece has no "="
        {"action=open&account=1&chat=c&extra=1", std::nullopt},
        {"action=Open&account=1&chat=c", std::nullopt},
        {"action=delete&account=1&chat=c", std::nullopt},
        {"account=1&chat=c", std::nullopt},
        {"action=open&chat=c", std::nullopt},
        {"action=open&account=0&chat=c", std::nullopt},
        {"action=open&account=01&chat=c", std::nullopt},
        {"action=open&account=..%2Fx&chat=c", std::nullopt},  // never a path
        {"action=open&account=1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_activation_text(c.text), c.parsed);
    }
}

}  // namespace
}  // namespace halvo::notify
