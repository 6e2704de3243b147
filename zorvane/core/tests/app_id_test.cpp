#include "zorvane/app_id.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace zorvane::app_id {
namespace {

// Sets or removes one environment variable for the life of a test, then puts it back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(AppIdResolve, UsesAUsableFlatpakIdElseTheDefault) {
    struct Case {
        std::optional<std::string_view> flatpak_id;
        std::string_view expected;
    };
    const Case cases[] = {
        {std::nullopt, "halvo"},
        {"", "halvo"},
        {"org.example.Mivo", "org.example.Mivo"},
        {"org.example.M\xc3\xadvo", "org.example.M\xc3\xadvo"},  // any valid UTF-8 is kept
        {"org.example.\xc3\x28", "halvo"},                       // broken sequence
        {"org.example.\xed\xa0\x80", "halvo"},                   // encoded surrogate
        {"org.example.\xc0\xaf", "halvo"},                       // overlong form
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flatpak_id.value_or("<unset>"));
        EXPECT_EQ(resolve(c.flatpak_id, "halvo"), c.expected);
    }
}

TEST(AppIdResolve, ReadsFlatpakIdFromTheEnvironment) {
    {
        ScopedEnv env("FLATPAK_ID", std::nullopt);
        EXPECT_EQ(resolve("halvo"), "halvo");
    }
    {
        ScopedEnv env("FLATPAK_ID", "");
        EXPECT_EQ(resolve("halvo"), "halvo");
    }
    {
        ScopedEnv env("FLATPAK_ID", "org.example.Mivo");
        EXPECT_EQ(resolve("halvo"), "org.example.Mivo");
    }
}

TEST(AppIdDesktopIsGnome, MatchesAWholeTrimmedEntryIgnoringCase) {
    struct Case {
        std::optional<std::string_view> value;
        bool gnome;
    };
    const Case cases[] = {
        {std::nullopt, false},
        {"", false},
        {"GNOME", true},
        {"ubuntu:GNOME", true},
        {" gNoMe ", true},
        {"\tgnome\n", true},
        {"\xc2\xa0GNOME\xe2\x80\x83", true},  // no-break and em spaces are white space too
        {"GNOME-Classic", false},
        {"GNOME-Classic:GNOME", true},  // any entry counts
        {"gnomes", false},
        {"ubuntu;GNOME", false},  // only a colon separates entries
        {":::", false},
        {"KDE", false},
        {"ubuntu:GNOME:\xff", false},  // a value that is not UTF-8 is not read at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        EXPECT_EQ(desktop_is_gnome(c.value), c.gnome);
    }
}

TEST(AppIdDesktopIsGnome, ReadsXdgCurrentDesktopFromTheEnvironment) {
    {
        ScopedEnv env("XDG_CURRENT_DESKTOP", std::nullopt);
        EXPECT_FALSE(desktop_is_gnome());
    }
    {
        ScopedEnv env("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
        EXPECT_TRUE(desktop_is_gnome());
    }
    {
        ScopedEnv env("XDG_CURRENT_DESKTOP", "GNOME-Classic");
        EXPECT_FALSE(desktop_is_gnome());
    }
}

}  // namespace
}  // namespace zorvane::app_id
