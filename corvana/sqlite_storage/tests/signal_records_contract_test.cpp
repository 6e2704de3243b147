// What every store of Signal records promises, run on the SQLite store and on the in-memory one.

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backend_harness.hpp"

namespace corvana_sqlite_storage::testing {
namespace {

using corvana_core::IdentityKeyBytes;
using Pairs = std::vector<std::pair<std::string, Blob>>;

IdentityKeyBytes key_of(std::uint8_t byte) {
    IdentityKeyBytes key{};
    key.fill(byte);
    return key;
}

std::string address(std::size_t i) {
    return fmt::format("{}@pn.example.{}", 1000 + i, i % 3);
}

template <class B>
class SignalRecordContract : public ::testing::Test {
  protected:
    B b;
};
TYPED_TEST_SUITE(SignalRecordContract, Backends, BackendNames);

TYPED_TEST(SignalRecordContract, IdentitiesAreReplacedWithoutComparison) {
    auto& b = this->b;
    auto& s = b.backend();
    EXPECT_EQ(b.run(s.load_identity("1@pn.1")).value(), std::nullopt);
    ASSERT_TRUE(b.run(s.put_identity("1@pn.1", key_of(1))));
    ASSERT_TRUE(b.run(s.put_identity("1@pn.1", key_of(2))));
    EXPECT_EQ(b.run(s.load_identity("1@pn.1")).value(), key_of(2));
    // Addresses are exact keys.
    EXPECT_EQ(b.run(s.load_identity("1@PN.1")).value(), std::nullopt);

    ASSERT_TRUE(b.run(s.put_identities_batch({})));
    ASSERT_TRUE(b.run(s.put_identities_batch(
        {{"2@pn.1", key_of(3)}, {"3@pn.1", key_of(4)}, {"2@pn.1", key_of(5)}})));
    EXPECT_EQ(b.run(s.load_identity("2@pn.1")).value(), key_of(5));  // the later pair wins
    EXPECT_EQ(b.run(s.load_identity("3@pn.1")).value(), key_of(4));

    ASSERT_TRUE(b.run(s.delete_identity("1@pn.1")));
    ASSERT_TRUE(b.run(s.delete_identity("nobody@pn.1")));
    EXPECT_EQ(b.run(s.load_identity("1@pn.1")).value(), std::nullopt);
    ASSERT_TRUE(b.run(s.delete_identities_batch({})));
    ASSERT_TRUE(b.run(s.delete_identities_batch({"2@pn.1", "missing@pn.1"})));
    EXPECT_EQ(b.run(s.load_identity("2@pn.1")).value(), std::nullopt);
    EXPECT_EQ(b.run(s.load_identity("3@pn.1")).value(), key_of(4));
}

TYPED_TEST(SignalRecordContract, SessionsRoundTripByteForByte) {
    auto& b = this->b;
    auto& s = b.backend();
    EXPECT_EQ(b.run(s.get_session("a@s.1")).value(), std::nullopt);
    EXPECT_FALSE(b.run(s.has_session("a@s.1")).value());
    ASSERT_TRUE(b.run(s.put_session("a@s.1", {1, 2, 3})));
    ASSERT_TRUE(b.run(s.put_session("a@s.1", {0, 0xff})));
    EXPECT_EQ(b.run(s.get_session("a@s.1")).value(), Blob({0, 0xff}));
    EXPECT_TRUE(b.run(s.has_session("a@s.1")).value());
    // An empty record is present and empty.
    ASSERT_TRUE(b.run(s.put_session("e@s.1", {})));
    EXPECT_EQ(b.run(s.get_session("e@s.1")).value(), Blob{});

    ASSERT_TRUE(b.run(s.put_sessions_batch({})));
    ASSERT_TRUE(b.run(s.put_sessions_batch({{"b@s.1", {1}}, {"c@s.1", {2}}, {"b@s.1", {3}}})));
    EXPECT_EQ(b.run(s.get_session("b@s.1")).value(), Blob{3});

    auto found = b.run(s.get_sessions_batch({"b@s.1", "missing@s.1", "c@s.1"})).value();
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (Pairs{{"b@s.1", {3}}, {"c@s.1", {2}}}));
    EXPECT_TRUE(b.run(s.get_sessions_batch({})).value().empty());

    ASSERT_TRUE(b.run(s.delete_session("a@s.1")));
    ASSERT_TRUE(b.run(s.delete_session("a@s.1")));
    EXPECT_FALSE(b.run(s.has_session("a@s.1")).value());
    ASSERT_TRUE(b.run(s.delete_sessions_batch({"b@s.1", "missing@s.1"})));
    EXPECT_EQ(b.run(s.get_session("b@s.1")).value(), std::nullopt);
    EXPECT_EQ(b.run(s.get_session("c@s.1")).value(), Blob{2});
}

TYPED_TEST(SignalRecordContract, ManySessionsInOneBatch) {
    auto& b = this->b;
    auto& s = b.backend();
    Pairs sessions;
    for (std::size_t i = 0; i < 2000; ++i)
        sessions.emplace_back(address(i), Blob{static_cast<std::uint8_t>(i), 7});
    ASSERT_TRUE(b.run(s.put_sessions_batch(sessions)));
    std::vector<std::string> asked;
    for (std::size_t i = 0; i < 1800; ++i) asked.push_back(address(i));
    auto found = b.run(s.get_sessions_batch(asked)).value();
    ASSERT_EQ(found.size(), 1800u);
    std::sort(found.begin(), found.end());
    Pairs expected(sessions.begin(), sessions.begin() + 1800);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    ASSERT_TRUE(b.run(s.delete_sessions_batch(asked)));
    EXPECT_EQ(b.run(s.get_sessions_batch(asked)).value().size(), 0u);
    EXPECT_TRUE(b.run(s.has_session(address(1999))).value());
}

TYPED_TEST(SignalRecordContract, SignalStateOfAUserLooksAtEveryDeviceAndNothingLonger) {
    struct Case {
        const char* name;
        std::vector<std::string> sessions;
        std::vector<std::string> identities;
        bool expected;
    };
    const Case cases[] = {
        {"nothing stored", {}, {}, false},
        {"primary device session", {"123@s.example.0"}, {}, true},
        {"device 3 session only", {"123:3@s.example.0"}, {}, true},
        {"identity only", {}, {"123:7@lid.0"}, true},
        {"a longer user only", {"1234@s.example.0"}, {"1234:2@s.example.0"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TypeParam b;
        auto& s = b.backend();
        for (const auto& a : c.sessions) ASSERT_TRUE(b.run(s.put_session(a, {1})));
        for (const auto& a : c.identities) ASSERT_TRUE(b.run(s.put_identity(a, key_of(1))));
        EXPECT_EQ(b.run(s.has_signal_state_for_user("123")).value(), c.expected);
    }
}

TYPED_TEST(SignalRecordContract, PreKeysAreStoredMarkedAndRemoved) {
    auto& b = this->b;
    auto& s = b.backend();
    EXPECT_EQ(b.run(s.get_prekey_id_bounds()).value(), 0u);
    ASSERT_TRUE(b.run(s.store_prekey(3, {3}, false)));
    ASSERT_TRUE(b.run(s.store_prekeys_batch({{17, {17}}, {5, {5}}, {17, {18}}}, false)));
    EXPECT_EQ(b.run(s.load_prekey(17)).value(), Blob{18});
    EXPECT_EQ(b.run(s.get_prekey_id_bounds()).value(), 17u);

    ASSERT_TRUE(b.run(s.mark_prekeys_uploaded({3, 17, 99})));
    EXPECT_EQ(b.prekey_uploaded(3), true);
    EXPECT_EQ(b.prekey_uploaded(5), false);
    EXPECT_EQ(b.prekey_uploaded(99), std::nullopt);
    // Storing a marked pre-key again with the flag false unmarks it.
    ASSERT_TRUE(b.run(s.store_prekey(3, {4}, false)));
    EXPECT_EQ(b.prekey_uploaded(3), false);
    EXPECT_EQ(b.run(s.load_prekey(3)).value(), Blob{4});

    auto found = b.run(s.load_prekeys_batch({1, 3, 5})).value();
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::pair<std::uint32_t, Blob>>{{3, {4}}, {5, {5}}}));
    EXPECT_TRUE(b.run(s.load_prekeys_batch({})).value().empty());

    ASSERT_TRUE(b.run(s.remove_prekey(17)));
    ASSERT_TRUE(b.run(s.remove_prekey(17)));
    EXPECT_EQ(b.run(s.get_prekey_id_bounds()).value(), 5u);
    ASSERT_TRUE(b.run(s.remove_prekeys_batch({5, 1000})));
    EXPECT_EQ(b.run(s.load_prekey(5)).value(), std::nullopt);
    ASSERT_TRUE(b.run(s.mark_prekeys_uploaded({})));
    ASSERT_TRUE(b.run(s.remove_prekeys_batch({})));
    ASSERT_TRUE(b.run(s.store_prekeys_batch({}, true)));
}

TYPED_TEST(SignalRecordContract, PreKeyIdsUseAllThirtyTwoBits) {
    auto& b = this->b;
    auto& s = b.backend();
    const std::uint32_t high = 3'000'000'000u;
    ASSERT_TRUE(b.run(s.store_prekeys_batch({{5, {5}}, {high, {9}}, {0xffffffffu, {1}}}, true)));
    EXPECT_EQ(b.run(s.load_prekey(high)).value(), Blob{9});
    // The highest id is the highest unsigned one, so the next id is never a stored one.
    EXPECT_EQ(b.run(s.get_prekey_id_bounds()).value(), 0xffffffffu);
    ASSERT_TRUE(b.run(s.remove_prekey(0xffffffffu)));
    EXPECT_EQ(b.run(s.get_prekey_id_bounds()).value(), high);
    auto found = b.run(s.load_prekeys_batch({high, 5})).value();
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::pair<std::uint32_t, Blob>>{{5, {5}}, {high, {9}}}));
}

TYPED_TEST(SignalRecordContract, SignedPreKeysAreKeptUntilRemoved) {
    auto& b = this->b;
    auto& s = b.backend();
    EXPECT_TRUE(b.run(s.load_signed_prekeys()).value().empty());
    for (std::uint32_t id : {7u, 3u, 12u})
        ASSERT_TRUE(b.run(s.store_signed_prekey(id, {static_cast<std::uint8_t>(id)})));
    ASSERT_TRUE(b.run(s.store_signed_prekey(7, {})));
    EXPECT_EQ(b.run(s.load_signed_prekey(7)).value(), Blob{});
    EXPECT_EQ(b.run(s.load_signed_prekey(8)).value(), std::nullopt);
    auto all = b.run(s.load_signed_prekeys()).value();
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::pair<std::uint32_t, Blob>>{{3, {3}}, {7, {}}, {12, {12}}}));
    ASSERT_TRUE(b.run(s.remove_signed_prekey(3)));
    ASSERT_TRUE(b.run(s.remove_signed_prekey(3)));
    EXPECT_EQ(b.run(s.load_signed_prekey(3)).value(), std::nullopt);
    ASSERT_TRUE(b.run(s.store_signed_prekey(0x80000000u, {1})));
    EXPECT_EQ(b.run(s.load_signed_prekey(0x80000000u)).value(), Blob{1});
    all = b.run(s.load_signed_prekeys()).value();
    EXPECT_EQ(
        std::count_if(all.begin(), all.end(), [](const auto& e) { return e.first == 0x80000000u; }),
        1);
}

TYPED_TEST(SignalRecordContract, SenderKeysAreOpaqueNamesAndRecords) {
    auto& b = this->b;
    auto& s = b.backend();
    EXPECT_EQ(b.run(s.get_sender_key("g@g.us:1@s.0")).value(), std::nullopt);
    ASSERT_TRUE(b.run(s.put_sender_key("g@g.us:1@s.0", {1})));
    ASSERT_TRUE(b.run(s.put_sender_key("g@g.us:1@s.0", {2})));
    EXPECT_EQ(b.run(s.get_sender_key("g@g.us:1@s.0")).value(), Blob{2});
    ASSERT_TRUE(b.run(s.put_sender_key("", {})));
    EXPECT_EQ(b.run(s.get_sender_key("")).value(), Blob{});

    ASSERT_TRUE(b.run(s.put_sender_keys_batch({})));
    ASSERT_TRUE(b.run(s.put_sender_keys_batch({{"x", {1}}, {"y", {2}}, {"x", {3}}})));
    EXPECT_EQ(b.run(s.get_sender_key("x")).value(), Blob{3});
    ASSERT_TRUE(b.run(s.delete_sender_key("missing")));
    ASSERT_TRUE(b.run(s.delete_sender_key("y")));
    EXPECT_EQ(b.run(s.get_sender_key("y")).value(), std::nullopt);
    ASSERT_TRUE(b.run(s.delete_sender_keys_batch({})));
    ASSERT_TRUE(b.run(s.delete_sender_keys_batch({"x", "g@g.us:1@s.0", "missing"})));
    EXPECT_EQ(b.run(s.get_sender_key("x")).value(), std::nullopt);
    EXPECT_EQ(b.run(s.get_sender_key("")).value(), Blob{});
}

}  // namespace
}  // namespace corvana_sqlite_storage::testing
