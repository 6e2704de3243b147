#include "corvana_core/store/ab_props.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using corvana_core::AbProp;
using corvana_core::AbProps;
namespace ab = corvana_core::ab_props;

using Props = std::vector<std::pair<std::uint32_t, std::string>>;

TEST(AbProps, EmptyTableGivesDefaults) {
    AbProps props;
    EXPECT_FALSE(props.is_enabled(ab::lid_one_on_one_migration_enabled));
    EXPECT_TRUE(props.is_enabled(ab::profile_pic_privacy_token));
    EXPECT_TRUE(props.is_enabled(ab::username_contact_display));
    EXPECT_EQ(props.get_int(ab::tctoken_duration), 604800);
    EXPECT_EQ(props.get_int(ab::snapshot_recovery_max_mutations_count_allowed), 2000);
    EXPECT_EQ(props.get_int(ab::web_e2e_backfill_expire_time), 5);
    // An integer property asked as a flag is off when absent.
    EXPECT_FALSE(props.is_enabled(ab::tctoken_num_buckets));
    EXPECT_EQ(props.get_value(ab::tctoken_duration), std::nullopt);
}

TEST(AbProps, DescriptorsAreDistinct) {
    std::set<std::uint32_t> codes;
    std::set<std::string_view> names;
    for (const AbProp& prop : ab::all) {
        codes.insert(prop.config_code);
        names.insert(prop.name);
    }
    EXPECT_EQ(codes.size(), std::size(ab::all));
    EXPECT_EQ(names.size(), std::size(ab::all));
}

TEST(AbProps, BooleanValues) {
    struct Case {
        std::string value;
        bool enabled;
    };
    const Case cases[] = {
        {"1", true},       {"true", true}, {"TRUE", true},   {"Enabled", true},
        {"enabled", true}, {"0", false},   {"false", false}, {"2", false},
        {"on", false},     {"yes", false}, {"", false},      {" true", false},
        {"true ", false},  {"01", false},  {"truee", false}, {"+1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        AbProps props;
        props.update(Props{{ab::profile_pic_privacy_token.config_code, c.value}});
        EXPECT_EQ(props.is_enabled(ab::profile_pic_privacy_token), c.enabled);
        EXPECT_EQ(props.get_value(ab::profile_pic_privacy_token), c.value);
    }
}

TEST(AbProps, IntegerValues) {
    struct Case {
        std::string value;
        std::int64_t result;
    };
    const Case cases[] = {
        {"8", 8},
        {"+8", 8},
        {"-3", -3},
        {"0", 0},
        {"007", 7},
        {"9223372036854775807", 9223372036854775807},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"8a", 4},  // any other character: the default
        {"+", 4},   // a lone sign
        {"-", 4},
        {"", 4},
        {" 8", 4},
        {"+-8", 4},
        {"12345678901234567890", 4},  // twenty digits overflow
        {"9223372036854775808", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        AbProps props;
        props.update(Props{{ab::tctoken_num_buckets.config_code, c.value}});
        EXPECT_EQ(props.get_int(ab::tctoken_num_buckets), c.result);
    }
}

TEST(AbProps, UpdateKeepsOthersReplaceDoesNot) {
    AbProps props;
    props.update(Props{{909, "8"}, {9435, "1"}});
    props.update(Props{{909, "9"}});
    EXPECT_EQ(props.get_int(ab::tctoken_num_buckets), 9);
    EXPECT_TRUE(props.is_enabled(ab::lid_one_on_one_migration_enabled));
    props.replace(Props{{865, "60"}});
    EXPECT_EQ(props.size(), 1u);
    EXPECT_EQ(props.get_int(ab::tctoken_duration), 60);
    EXPECT_EQ(props.get_int(ab::tctoken_num_buckets), 4);
    EXPECT_FALSE(props.is_enabled(ab::lid_one_on_one_migration_enabled));
}

TEST(AbProps, FetchedAnswers) {
    AbProps props;
    props.update(Props{{909, "8"}});
    corvana_core::props::PropsResponse delta;
    delta.delta_update = true;
    delta.props = {{9435, "true"}};
    props.apply(delta);
    EXPECT_FALSE(props.populated());
    EXPECT_EQ(props.get_int(ab::tctoken_num_buckets), 8);
    EXPECT_TRUE(props.lookup("lid_one_on_one_migration_enabled"));

    corvana_core::props::PropsResponse full;
    full.props = {{865, "60"}, {9666, "0"}};
    props.apply(full);
    EXPECT_TRUE(props.populated());
    EXPECT_EQ(props.size(), 2u);
    EXPECT_FALSE(props.lookup("lid_one_on_one_migration_enabled"));
    EXPECT_FALSE(props.lookup("profile_pic_privacy_token"));  // present: its value decides
    EXPECT_FALSE(props.lookup("no_such_property"));
}

TEST(AbProps, LoginGenerationAndRefreshedMark) {
    AbProps props;
    props.begin_login(3);
    EXPECT_EQ(props.generation(), 3u);
    EXPECT_FALSE(props.refreshed());
    props.mark_refreshed();
    EXPECT_TRUE(props.refreshed());
    props.begin_login(4);
    EXPECT_EQ(props.generation(), 4u);
    EXPECT_FALSE(props.refreshed());
}

}  // namespace
