// The rules of the protocol bookkeeping and message-secret groups, run on both backends.

#include <algorithm>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record_backends.hpp"

namespace corvana_sqlite_storage {
namespace {

using corvana_core::DeviceInfo;
using corvana_core::DeviceListRecord;
using corvana_core::LidPnMappingEntry;
using corvana_core::MsgSecretEntry;
using corvana_core::PendingInboundKey;
using corvana_core::PendingInboundMessage;
using corvana_core::TcTokenEntry;
using Bytes = std::vector<std::uint8_t>;
using testing::FixedTime;

template <class Backend>
class RecordContract : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ = std::make_shared<FixedTime>(1'000'000'000'000);
        corvana_runtime::time::install(clock_);
    }
    void TearDown() override { corvana_runtime::time::install(nullptr); }

    template <class T>
    T run(corvana_runtime::Task<T> task) {
        return backend_.runtime.block_on(std::move(task));
    }
    // Runs an operation that must succeed and gives its value.
    template <class T>
    T ok(corvana_runtime::Task<std::expected<T, corvana_core::StoreError>> task) {
        auto result = run(std::move(task));
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().debug_string());
        if constexpr (!std::is_void_v<T>) {
            if (!result) return T{};
            return std::move(*result);
        }
    }
    corvana_core::ProtocolRecordStore& records() { return backend_.records(); }
    corvana_core::MessageSecretStore& secrets() { return backend_.secrets(); }

    Backend backend_;
    std::shared_ptr<FixedTime> clock_;
};

using Backends = ::testing::Types<testing::SqliteRecords, testing::MemoryRecords>;
class BackendNames {
public:
    template <class T>
    static std::string GetName(int) {
        return std::is_same_v<T, testing::SqliteRecords> ? "Sqlite" : "Memory";
    }
};
TYPED_TEST_SUITE(RecordContract, Backends, BackendNames);

std::set<std::pair<std::string, bool>> as_set(const std::vector<std::pair<std::string, bool>>& rows) {
    return {rows.begin(), rows.end()};
}

TYPED_TEST(RecordContract, SenderKeyDevicesKeepTheLastFlagPerGroupAndDevice) {
    auto& r = this->records();
    this->ok(r.set_sender_key_status("g1", {}));
    this->ok(r.delete_sender_key_device_rows({}));
    this->ok(r.set_sender_key_status("g1", {{"d1", true}, {"d2", false}, {"d1", false}}));
    this->ok(r.set_sender_key_status("g2", {{"d1", true}, {"d3", true}}));
    this->ok(r.set_sender_key_status("g3", {{"d1", true}}));
    EXPECT_EQ(as_set(this->ok(r.get_sender_key_devices("g1"))),
              (std::set<std::pair<std::string, bool>>{{"d1", false}, {"d2", false}}));
    // A mark turns back into a holder; devices not named keep their rows.
    this->ok(r.set_sender_key_status("g1", {{"d2", true}}));
    EXPECT_EQ(as_set(this->ok(r.get_sender_key_devices("g1"))),
              (std::set<std::pair<std::string, bool>>{{"d1", false}, {"d2", true}}));
    EXPECT_TRUE(this->ok(r.get_sender_key_devices("nobody")).empty());

    this->ok(r.delete_sender_key_device_rows({"d1"}));  // from every group
    EXPECT_EQ(as_set(this->ok(r.get_sender_key_devices("g1"))), (std::set<std::pair<std::string, bool>>{{"d2", true}}));
    EXPECT_EQ(as_set(this->ok(r.get_sender_key_devices("g2"))), (std::set<std::pair<std::string, bool>>{{"d3", true}}));
    EXPECT_TRUE(this->ok(r.get_sender_key_devices("g3")).empty());

    this->ok(r.clear_sender_key_devices("g1"));
    EXPECT_TRUE(this->ok(r.get_sender_key_devices("g1")).empty());
    EXPECT_EQ(this->ok(r.get_sender_key_devices("g2")).size(), 1u);
    this->ok(r.clear_all_sender_key_devices());
    EXPECT_TRUE(this->ok(r.get_sender_key_devices("g2")).empty());
}

TYPED_TEST(RecordContract, AMappingKeepsItsFirstLearnedTimeAndTheLastWriteWins) {
    auto& r = this->records();
    this->ok(r.put_lid_mappings({}));
    EXPECT_TRUE(this->ok(r.get_all_lid_mappings()).empty());
    EXPECT_FALSE(this->ok(r.get_lid_mapping("A")).has_value());

    this->ok(r.put_lid_mapping({"A", "P", 100, "usync", 100}));
    this->ok(r.put_lid_mapping({"A", "Q", 200, "peer_pn_message", 200}));
    EXPECT_EQ(this->ok(r.get_lid_mapping("A")), (LidPnMappingEntry{"A", "Q", 100, "peer_pn_message", 200}));
    // No time comparison: an older write still wins.
    this->ok(r.put_lid_mapping({"A", "Q", 50, "other", 20}));
    EXPECT_EQ(this->ok(r.get_lid_mapping("A")), (LidPnMappingEntry{"A", "Q", 100, "other", 20}));
    // The same LID twice in one batch: the later values, the first time.
    this->ok(r.put_lid_mappings({{"B", "P", 300, "pairing", 300}, {"B", "R", 400, "usync", 400}}));
    EXPECT_EQ(this->ok(r.get_lid_mapping("B")), (LidPnMappingEntry{"B", "R", 300, "usync", 400}));
    // Two LIDs of one number: the lookup by number takes the newer.
    this->ok(r.put_lid_mappings({{"C", "N", 10, "usync", 10}, {"D", "N", 30, "usync", 30}, {"E", "N", 20, "usync", 20}}));
    EXPECT_EQ(this->ok(r.get_pn_mapping("N"))->lid, "D");
    EXPECT_EQ(this->ok(r.get_lid_mapping("C"))->phone_number, "N");
    EXPECT_FALSE(this->ok(r.get_pn_mapping("missing")).has_value());
    EXPECT_EQ(this->ok(r.get_all_lid_mappings()).size(), 5u);
}

TYPED_TEST(RecordContract, BaseKeysCompareByteForByteAndAgeFromTheirFirstSave) {
    auto& r = this->records();
    EXPECT_FALSE(this->ok(r.has_same_base_key("a.0", "m1", {1, 2})));
    this->clock_->set(1'000'000'000'999);  // 1,000,000,000 seconds
    this->ok(r.save_base_key("a.0", "m1", {1, 2}));
    EXPECT_TRUE(this->ok(r.has_same_base_key("a.0", "m1", {1, 2})));
    EXPECT_FALSE(this->ok(r.has_same_base_key("a.0", "m1", {1, 2, 3})));
    EXPECT_FALSE(this->ok(r.has_same_base_key("a.0", "m1", {1})));
    EXPECT_FALSE(this->ok(r.has_same_base_key("a.0", "m2", {1, 2})));
    this->clock_->set(1'000'000'500'000);
    this->ok(r.save_base_key("a.0", "m1", {9}));
    EXPECT_FALSE(this->ok(r.has_same_base_key("a.0", "m1", {1, 2})));
    EXPECT_TRUE(this->ok(r.has_same_base_key("a.0", "m1", {9})));
    // The row's age counts from the first save.
    EXPECT_EQ(this->ok(r.delete_expired_base_keys(1'000'000'000)), 0u);
    EXPECT_EQ(this->ok(r.delete_expired_base_keys(1'000'000'001)), 1u);
    EXPECT_FALSE(this->ok(r.has_same_base_key("a.0", "m1", {9})));

    this->ok(r.save_base_key("a.0", "m3", {}));
    EXPECT_TRUE(this->ok(r.has_same_base_key("a.0", "m3", {})));
    this->ok(r.delete_base_key("a.0", "m3"));
    this->ok(r.delete_base_key("a.0", "never"));
    EXPECT_FALSE(this->ok(r.has_same_base_key("a.0", "m3", {})));
}

DeviceListRecord list(std::string user, std::int64_t timestamp, std::vector<DeviceInfo> devices = {{0, 1, false}}) {
    return DeviceListRecord{std::move(user), std::move(devices), timestamp, std::nullopt, std::nullopt};
}

TYPED_TEST(RecordContract, DeviceListsRoundTripWholeAndTheLaterWriteWins) {
    auto& r = this->records();
    this->ok(r.update_device_lists({}));
    EXPECT_TRUE(this->ok(r.get_device_lists_batch({})).empty());
    const std::vector<DeviceListRecord> cases = {
        {"u1", {{0, std::nullopt, false}, {7, 3, true}}, 1'700'000'000, std::string("ph"), 4294967295u},
        {"u2", {}, std::int64_t{1} << 40, std::nullopt, std::nullopt},  // beyond 32 bits: kept whole
        {"u3", {{65535, 4294967295u, false}}, -5, std::string(""), 0u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        this->ok(r.update_device_list(c));
        EXPECT_EQ(this->ok(r.get_device_list(c.user)), c);
    }
    // Replacing clears what the new list leaves out.
    this->ok(r.update_device_list(list("u1", 5)));
    EXPECT_EQ(this->ok(r.get_device_list("u1")), list("u1", 5));
    this->ok(r.update_device_lists({list("u4", 1), list("u5", 2), list("u4", 3)}));
    EXPECT_EQ(this->ok(r.get_device_list("u4")), list("u4", 3));

    std::vector<std::string> users;
    for (int i = 0; i < 901; ++i) users.push_back("x" + std::to_string(i));
    users[3] = "u2";
    users[900] = "u5";  // in the second chunk
    users.push_back("u1");
    auto found = this->ok(r.get_device_lists_batch(users));
    std::set<std::string> found_users;
    for (const auto& record : found) found_users.insert(record.user);
    EXPECT_EQ(found.size(), 3u);
    EXPECT_EQ(found_users, (std::set<std::string>{"u1", "u2", "u5"}));

    this->ok(r.delete_device_list("u1"));
    this->ok(r.delete_device_list("never"));
    EXPECT_FALSE(this->ok(r.get_device_list("u1")).has_value());
}

TYPED_TEST(RecordContract, GroupMetadataIsAnOpaqueBlobPerGroup) {
    auto& r = this->records();
    EXPECT_FALSE(this->ok(r.get_group_metadata("g")).has_value());
    this->ok(r.put_group_metadata("g", {1, 2, 3}));
    this->ok(r.put_group_metadata("g", {4}));
    this->ok(r.put_group_metadata("empty", {}));
    EXPECT_EQ(this->ok(r.get_group_metadata("g")), std::optional<Bytes>(Bytes{4}));
    EXPECT_EQ(this->ok(r.get_group_metadata("empty")), std::optional<Bytes>(Bytes{}));
    this->ok(r.delete_group_metadata("g"));
    this->ok(r.delete_group_metadata("never"));
    EXPECT_FALSE(this->ok(r.get_group_metadata("g")).has_value());
}

TYPED_TEST(RecordContract, AReceivedTokenNeverReplacesANewerOne) {
    auto& r = this->records();
    struct Step {
        const char* what;
        Bytes token;
        std::int64_t timestamp;
        TcTokenEntry expected;
    };
    // Rows of one contact, in order.
    const Step steps[] = {
        {"first token", {1}, 100, {{1}, 100, std::nullopt}},
        {"older token ignored", {2}, 50, {{1}, 100, std::nullopt}},
        {"equal time replaces", {3}, 100, {{3}, 100, std::nullopt}},
        {"newer replaces", {4}, 150, {{4}, 150, std::nullopt}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        this->ok(r.store_received_tc_token("c", s.token, s.timestamp));
        EXPECT_EQ(this->ok(r.get_tc_token("c")), s.expected);
    }
    // A sent-only row takes any received token and keeps its sender time.
    this->ok(r.update_tc_token_sender_timestamp("s", 500));
    EXPECT_EQ(this->ok(r.get_tc_token("s")), (TcTokenEntry{{}, 500, 500}));
    this->ok(r.store_received_tc_token("s", {7}, 100));
    EXPECT_EQ(this->ok(r.get_tc_token("s")), (TcTokenEntry{{7}, 100, 500}));
    // Sender times never move back and leave the token alone.
    this->ok(r.update_tc_token_sender_timestamp("s", 300));
    EXPECT_EQ(this->ok(r.get_tc_token("s")), (TcTokenEntry{{7}, 100, 500}));
    this->ok(r.update_tc_token_sender_timestamp("s", 900));
    EXPECT_EQ(this->ok(r.get_tc_token("s")), (TcTokenEntry{{7}, 100, 900}));
    this->ok(r.update_tc_token_sender_timestamp("c", 200));
    EXPECT_EQ(this->ok(r.get_tc_token("c")), (TcTokenEntry{{4}, 150, 200}));
    // A whole-row write replaces everything, the sender time too.
    this->ok(r.put_tc_token("s", TcTokenEntry{{8}, 10, std::nullopt}));
    EXPECT_EQ(this->ok(r.get_tc_token("s")), (TcTokenEntry{{8}, 10, std::nullopt}));
    this->ok(r.put_tc_token("e", TcTokenEntry{{}, 1, 2}));
    EXPECT_EQ(this->ok(r.get_tc_token("e")), (TcTokenEntry{{}, 1, 2}));

    auto jids = this->ok(r.get_all_tc_token_jids());
    EXPECT_EQ(std::set<std::string>(jids.begin(), jids.end()), (std::set<std::string>{"c", "s", "e"}));
    this->ok(r.delete_tc_token("e"));
    this->ok(r.delete_tc_token("never"));
    EXPECT_FALSE(this->ok(r.get_tc_token("e")).has_value());
}

TYPED_TEST(RecordContract, ExpiredTokensGoOnlyWhenBothSidesAreDead) {
    auto& r = this->records();
    EXPECT_EQ(this->ok(r.delete_expired_tc_tokens(1000, 1000)), 0u);
    struct Row {
        const char* jid;
        TcTokenEntry entry;
        bool survives;
    };
    const Row rows[] = {
        {"old token, no send", {{1}, 999, std::nullopt}, false},
        {"token at cut-off", {{1}, 1000, std::nullopt}, true},
        {"empty token, old send", {{}, 5000, 999}, false},
        {"empty token, send at cut-off", {{}, 5000, 1000}, true},
        {"live token, old send", {{1}, 2000, 10}, true},
        {"old token, live send", {{1}, 10, 2000}, true},
    };
    for (const auto& row : rows) this->ok(r.put_tc_token(row.jid, row.entry));
    EXPECT_EQ(this->ok(r.delete_expired_tc_tokens(1000, 1000)), 2u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.jid);
        EXPECT_EQ(this->ok(r.get_tc_token(row.jid)).has_value(), row.survives);
    }
}

TYPED_TEST(RecordContract, ABatchTokenReadAnswersEveryPositionInOrder) {
    auto& r = this->records();
    EXPECT_TRUE(this->ok(r.get_tc_tokens_batch({})).empty());
    this->ok(r.put_tc_token("j0", TcTokenEntry{{0}, 1, std::nullopt}));
    this->ok(r.put_tc_token("j600", TcTokenEntry{{6}, 2, 3}));
    this->ok(r.put_tc_token("j1000", TcTokenEntry{{1}, 3, std::nullopt}));
    std::vector<std::string> jids;
    for (int i = 0; i < 1001; ++i) jids.push_back("j" + std::to_string(i));
    jids[1] = "j600";  // asked twice, in two chunks
    auto found = this->ok(r.get_tc_tokens_batch(jids));
    ASSERT_EQ(found.size(), 1001u);
    EXPECT_EQ(found[0], (TcTokenEntry{{0}, 1, std::nullopt}));
    EXPECT_EQ(found[1], (TcTokenEntry{{6}, 2, 3}));
    EXPECT_EQ(found[600], found[1]);
    EXPECT_EQ(found[1000], (TcTokenEntry{{1}, 3, std::nullopt}));
    EXPECT_EQ(std::count(found.begin(), found.end(), std::nullopt), 997);
}

TYPED_TEST(RecordContract, SentMessagesAreReadAgainOrTakenOnce) {
    auto& r = this->records();
    EXPECT_FALSE(this->ok(r.get_sent_message("c", "m")).has_value());
    EXPECT_FALSE(this->ok(r.take_sent_message("c", "m")).has_value());
    this->ok(r.store_sent_message("c", "m", {1}));
    this->ok(r.store_sent_message("c", "m", {2}));
    this->ok(r.store_sent_message("c2", "m", {3}));
    this->ok(r.store_sent_message("c", "empty", {}));
    EXPECT_EQ(this->ok(r.get_sent_message("c", "m")), std::optional<Bytes>(Bytes{2}));
    EXPECT_EQ(this->ok(r.get_sent_message("c", "m")), std::optional<Bytes>(Bytes{2}));
    EXPECT_EQ(this->ok(r.take_sent_message("c", "m")), std::optional<Bytes>(Bytes{2}));
    EXPECT_FALSE(this->ok(r.take_sent_message("c", "m")).has_value());
    EXPECT_FALSE(this->ok(r.get_sent_message("c", "m")).has_value());
    EXPECT_EQ(this->ok(r.get_sent_message("c2", "m")), std::optional<Bytes>(Bytes{3}));
    EXPECT_EQ(this->ok(r.take_sent_message("c", "empty")), std::optional<Bytes>(Bytes{}));

    this->backend_.set_sent_time("c2", "m", 5000);
    EXPECT_EQ(this->ok(r.delete_expired_sent_messages(5000)), 0u);
    EXPECT_EQ(this->ok(r.delete_expired_sent_messages(5001)), 1u);
    EXPECT_FALSE(this->ok(r.get_sent_message("c2", "m")).has_value());
}

TYPED_TEST(RecordContract, PendingMessagesAreKeyedByChatSenderAndId) {
    auto& r = this->records();
    this->ok(r.store_pending_inbound_batch({}));
    this->ok(r.delete_pending_inbound_batch({}));
    EXPECT_FALSE(this->ok(r.get_pending_inbound("c", "s", "1")).has_value());
    this->ok(r.store_pending_inbound("c", "s", "1", {1}));
    this->ok(r.store_pending_inbound("c", "s", "1", {2}));
    this->ok(r.store_pending_inbound("c", "s2", "1", {3}));
    this->ok(r.store_pending_inbound("c2", "s", "1", {4}));
    this->ok(r.store_pending_inbound("c", "s", "empty", {}));
    EXPECT_EQ(this->ok(r.get_pending_inbound("c", "s", "1")), std::optional<Bytes>(Bytes{2}));
    EXPECT_EQ(this->ok(r.get_pending_inbound("c", "s2", "1")), std::optional<Bytes>(Bytes{3}));
    EXPECT_EQ(this->ok(r.get_pending_inbound("c2", "s", "1")), std::optional<Bytes>(Bytes{4}));
    EXPECT_EQ(this->ok(r.get_pending_inbound("c", "s", "empty")), std::optional<Bytes>(Bytes{}));
    this->ok(r.delete_pending_inbound("c", "s2", "1"));
    this->ok(r.delete_pending_inbound("c", "s2", "never"));
    EXPECT_FALSE(this->ok(r.get_pending_inbound("c", "s2", "1")).has_value());
    EXPECT_TRUE(this->ok(r.get_pending_inbound("c", "s", "1")).has_value());

    this->ok(r.store_pending_inbound_batch(
        {PendingInboundMessage{"b", "s", "1", {5}}, {"b", "s", "2", {6}}, {"b", "s", "1", {7}}}));
    EXPECT_EQ(this->ok(r.get_pending_inbound("b", "s", "1")), std::optional<Bytes>(Bytes{7}));
    this->ok(r.delete_pending_inbound_batch({PendingInboundKey{"b", "s", "1"}, {"b", "s", "never"}}));
    EXPECT_FALSE(this->ok(r.get_pending_inbound("b", "s", "1")).has_value());
    EXPECT_TRUE(this->ok(r.get_pending_inbound("b", "s", "2")).has_value());

    this->backend_.set_pending_time("c2", "s", "1", 7000);
    EXPECT_EQ(this->ok(r.delete_expired_pending_inbound(7000)), 0u);
    EXPECT_EQ(this->ok(r.delete_expired_pending_inbound(7001)), 1u);
    EXPECT_FALSE(this->ok(r.get_pending_inbound("c2", "s", "1")).has_value());
}

corvana_core::MessageSecret secret(std::uint8_t fill) {
    corvana_core::MessageSecret s;
    s.fill(fill);
    return s;
}

Bytes stored(std::uint8_t fill) { return Bytes(32, fill); }

TYPED_TEST(RecordContract, SecretUpsertsKeepNeverOverDatesAndTheLaterTime) {
    auto& s = this->secrets();
    EXPECT_EQ(this->ok(s.put_msg_secrets({})), 0u);
    struct Case {
        const char* what;
        std::int64_t stored_expiry, new_expiry, expected_expiry;
        std::int64_t stored_ts, new_ts, expected_ts;
    };
    const Case cases[] = {
        {"never stays never", 0, 500, 0, 10, 0, 10},
        {"a new never wins", 500, 0, 0, 0, 10, 10},
        {"the later date wins", 500, 300, 500, 5, 3, 5},
        {"the later date wins again", 300, 500, 500, 3, 5, 5},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "m" + std::to_string(n++);
        EXPECT_EQ(this->ok(s.put_msg_secrets({MsgSecretEntry{"c", "s", id, secret(1), c.stored_expiry, c.stored_ts}})), 1u);
        EXPECT_EQ(this->ok(s.put_msg_secrets({MsgSecretEntry{"c", "s", id, secret(2), c.new_expiry, c.new_ts}})), 1u);
        EXPECT_EQ(this->ok(s.get_msg_secret_row("c", "s", id)), (corvana_core::MsgSecretRow{stored(2), c.expected_ts}));
        // The expiry shows in what a prune at the expected date removes.
        if (c.expected_expiry != 0) {
            EXPECT_EQ(this->ok(s.delete_expired_msg_secrets(c.expected_expiry - 1)), 0u);
            EXPECT_EQ(this->ok(s.delete_expired_msg_secrets(c.expected_expiry)), 1u);
        } else {
            EXPECT_EQ(this->ok(s.delete_expired_msg_secrets(std::numeric_limits<std::int64_t>::max())), 0u);
        }
    }
    // Two entries of one list combine like two writes.
    EXPECT_EQ(this->ok(s.put_msg_secrets({{"c", "s", "twice", secret(3), 100, 9}, {"c", "s", "twice", secret(4), 200, 1}})),
              2u);
    EXPECT_EQ(this->ok(s.get_msg_secret_row("c", "s", "twice")), (corvana_core::MsgSecretRow{stored(4), 9}));
    EXPECT_EQ(this->ok(s.delete_expired_msg_secrets(199)), 0u);
    EXPECT_EQ(this->ok(s.delete_expired_msg_secrets(200)), 1u);
}

TYPED_TEST(RecordContract, SecretsAreReadUntilPrunedAndPruneInclusively) {
    auto& s = this->secrets();
    EXPECT_FALSE(this->ok(s.get_msg_secret_row("c", "s", "m")).has_value());
    EXPECT_FALSE(this->ok(s.get_msg_secret("c", "s", "m")).has_value());
    std::vector<MsgSecretEntry> entries;
    for (int i = 0; i < 250; ++i)
        entries.push_back({"c", "s", "m" + std::to_string(i), secret(static_cast<std::uint8_t>(i)), 0, i});
    EXPECT_EQ(this->ok(s.put_msg_secrets(entries)), 250u);
    EXPECT_EQ(this->ok(s.get_msg_secret("c", "s", "m249")), std::optional<Bytes>(stored(249)));
    EXPECT_EQ(this->ok(s.get_msg_secret_row("c", "s", "m249")), (corvana_core::MsgSecretRow{stored(249), 249}));
    auto batch = this->ok(s.get_msg_secrets_batch("c", "s", {"m0", "m150", "missing", "m0"}));
    std::sort(batch.begin(), batch.end());
    batch.erase(std::unique(batch.begin(), batch.end()), batch.end());
    EXPECT_EQ(batch, (std::vector<std::pair<std::string, Bytes>>{{"m0", stored(0)}, {"m150", stored(150)}}));
    EXPECT_TRUE(this->ok(s.get_msg_secrets_batch("c", "other", {"m0"})).empty());
    EXPECT_TRUE(this->ok(s.get_msg_secrets_batch("c", "s", {})).empty());

    // put_msg_secret writes a secret that never expires.
    this->ok(s.put_msg_secret("c", "s", "one", secret(9)));
    for (std::int64_t expiry : {1, 1000, 1001}) {
        const std::string id = "e" + std::to_string(expiry);
        this->ok(s.put_msg_secrets({MsgSecretEntry{"c", "s", id, secret(1), expiry, 0}}));
    }
    // Past its expiry and not yet pruned, a secret is still read.
    EXPECT_TRUE(this->ok(s.get_msg_secret_row("c", "s", "e1")).has_value());
    EXPECT_EQ(this->ok(s.delete_expired_msg_secrets(1000)), 2u);
    EXPECT_FALSE(this->ok(s.get_msg_secret("c", "s", "e1")).has_value());
    EXPECT_FALSE(this->ok(s.get_msg_secret("c", "s", "e1000")).has_value());
    EXPECT_TRUE(this->ok(s.get_msg_secret("c", "s", "e1001")).has_value());
    EXPECT_EQ(this->ok(s.get_msg_secret("c", "s", "one")), std::optional<Bytes>(stored(9)));
    EXPECT_EQ(this->ok(s.delete_expired_msg_secrets(1000)), 0u);
}

}  // namespace
}  // namespace corvana_sqlite_storage
