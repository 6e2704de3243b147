#include <gtest/gtest.h>

#include "halvo_instance/instance.hpp"

namespace halvo::instance {
namespace {

using notify::ToastAction;
using notify::ToastAnswer;
using R = LaunchRequest;

TEST(ParseRequest, AcceptsTheVocabularyExactlyAndDeclinesEverythingElse) {
    struct Case {
        std::string_view text;
        std::optional<LaunchRequest> parsed;
    };
    const std::string jid = "15551234567@pn.ruvevidu.net";
    const Case cases[] = {
        {"show", R{R::Show{}}},
        {"ping", R{R::Ping{}}},
        {"reload-themes", R{R::ReloadThemes{}}},
        {"open 15551234567@pn.ruvevidu.net", R{R::Open{jid, std::nullopt}}},
        {"open 15551234567@pn.ruvevidu.net\tHello%20there", R{R::Open{jid, "Hello there"}}},
        {"open 15551234567@pn.ruvevidu.net\t%20%20", R{R::Open{jid, std::nullopt}}},
        {"share two%0Alines", R{R::Share{"two\nlines"}}},
        {"share 100%", R{R::Share{"100%"}}},
        {"notification action=reply&account=1&chat=c&message=m&text=hi",
         R{R::Notification{ToastAnswer{ToastAction::Reply, "1", "c", "m", "hi"}}}},
        // Declined.
        {"", std::nullopt},
        {"show ", std::nullopt},
        {"Show", std::nullopt},
        {"PING", std::nullopt},
        {"reload-themes now", std::nullopt},
        {"open 12345@pn.ruvevidu.net", std::nullopt},         // five digits
        {"open 123456789@group.ruvevidu.net", std::nullopt},  // not a phone number
        {"open ../../etc/passwd", std::nullopt},
        {"open", std::nullopt},
        {"share %0A", std::nullopt},  // blank once decoded
        {"share ", std::nullopt},
        {"notification action=open", std::nullopt},
        {"notification ", std::nullopt},
        {"quit", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_request(c.text), c.parsed);
    }
}

TEST(AppConfig, UsesTheApplicationPrefixAndThreeSeconds) {
    const auto config = app_config("/run/x");
    EXPECT_EQ(config.data_dir, "/run/x");
    EXPECT_EQ(config.prefix, "halvo:");
    EXPECT_EQ(config.forward_timeout, std::chrono::seconds(3));
}

}  // namespace
}  // namespace halvo::instance
