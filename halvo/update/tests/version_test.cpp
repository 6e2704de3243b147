#include "halvo_update/version.hpp"

#include <gtest/gtest.h>

namespace halvo::update {
namespace {

TEST(VersionNewer, ComparesThreeNumericParts) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    const Case cases[] = {
        {"1.6.0", "1.5.0", true},
        {"1.5.0", "1.5.0", false},
        {"1.4.9", "1.5.0", false},
        {"1.5.10", "1.5.9", true},  // numbers, not texts
        {"2.0.0", "1.99.99", true},
        {"01.05.01", "1.5.0", true},  // leading zeros are ignored
        {"01.5.0", "1.5.0", false},
        {"4294967295.0.0", "1.5.0", true},
        {"4294967296.0.0", "1.5.0", false},  // a part beyond 32 bits: not a version
        {"1.6", "1.5.0", false},
        {"1.6.0.0", "1.5.0", false},
        {"1..6", "1.5.0", false},
        {"1.6.", "1.5.0", false},
        {"+1.6.0", "1.5.0", false},
        {"1.6.0-beta", "1.5.0", false},
        {" 1.6.0", "1.5.0", false},
        {"", "1.5.0", false},
        {"1.6.0", "x", false},  // nothing is newer than a non-version
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.candidate) + " vs " + c.current);
        EXPECT_EQ(version_newer(c.candidate, c.current), c.newer);
    }
}

}  // namespace
}  // namespace halvo::update
