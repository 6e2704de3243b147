#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_core/prekeys/prekey_iqs.hpp"
#include "mivo_test_service/fake_service.hpp"
#include "prekeys_fixture.hpp"

namespace corvana::testing {
namespace {

using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_runtime::log::Level;
using Exchange = mivo_test_service::PreKeyDesk::Exchange;
using Bytes = std::vector<std::uint8_t>;

Node bytes_node(corvana_binary::StaticText tag, Bytes bytes) {
    return NodeBuilder(tag).bytes(std::move(bytes)).build();
}

Bytes be4(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

Node digest_answer(std::vector<Node> children) {
    return NodeBuilder("iq")
        .attr("type", "result")
        .child(NodeBuilder("digest").children(std::move(children)).build())
        .build();
}

Bytes hash_of(const KeyBench& bench, const std::vector<std::uint32_t>& ids) {
    std::vector<Bytes> keys;
    for (std::uint32_t id : ids) {
        keys.push_back(
            *corvana_core::prekeys::stored_public_key(bench.backend->prekeys.at(id).first));
    }
    const auto digest = prekeys::local_digest(bench.device(), keys);
    return Bytes(digest.begin(), digest.end());
}

TEST(PreKeyDigest, MatchesWhatTheServiceHolds) {
    KeyBench bench;
    ASSERT_TRUE(bench.upload(30));
    ASSERT_TRUE(bench.check_digest());
    EXPECT_EQ(bench.logged(Level::Debug, "digestKey: key bundle validation successful"), 1u);
    // The request: one empty <digest>, "get" in "encrypt".
    const Node& request = bench.sent.back();
    EXPECT_EQ(request.attr_text("xmlns"), "encrypt");
    EXPECT_EQ(request.attr_text("type"), "get");
    ASSERT_TRUE(request.children() && request.children()->size() == 1);
    EXPECT_EQ((*request.children())[0].tag.view(), "digest");
    EXPECT_FALSE((*request.children())[0].content);
    EXPECT_FALSE(bench.lock.is_locked());
}

TEST(PreKeyDigest, MismatchesAreOnlyReported) {
    {
        KeyBench bench;
        ASSERT_TRUE(bench.upload(10));
        bench.desk->set_wrong_registration(true);
        ASSERT_TRUE(bench.check_digest());
        const std::uint32_t r = bench.device().registration_id;
        EXPECT_EQ(
            bench.logged(
                Level::Warn,
                fmt::format("digestKey: registration ID mismatch (server={}, local={}), skipping",
                            r + 1, r)),
            1u);
    }
    {
        KeyBench bench;
        ASSERT_TRUE(bench.upload(10));
        bench.desk->set_wrong_hash(true);
        ASSERT_TRUE(bench.check_digest());
        auto local = hash_of(bench, id_range(1, 11));
        auto server = local;
        server[0] ^= 0xFF;
        std::string server_hex, local_hex;
        for (auto b : server) server_hex += fmt::format("{:02x}", b);
        for (auto b : local) local_hex += fmt::format("{:02x}", b);
        EXPECT_EQ(
            bench.logged(Level::Warn,
                         fmt::format("digestKey: hash mismatch (server={}, local={}), skipping",
                                     server_hex, local_hex)),
            1u);
        EXPECT_EQ(bench.desk->uploads().size(), 1u);  // no re-upload on a mismatch
    }
}

TEST(PreKeyDigest, ServerErrors) {
    struct Case {
        std::uint32_t code;
        const char* warning;
    };
    const Case cases[] = {
        {406, "digestKey: malformed request"},
        {503, "digestKey: service unavailable"},
        {500, "digestKey: server error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        KeyBench bench;
        bench.desk->fail_next(Exchange::Digest, c.code);
        ASSERT_TRUE(bench.check_digest());
        const auto lines = bench.logs.lines();
        bool found = false;
        for (const auto& line : lines) found |= line.find(c.warning) != std::string::npos;
        EXPECT_TRUE(found) << ::testing::PrintToString(lines);
        EXPECT_EQ(bench.desk->requests(Exchange::Upload), 0u);
    }
    // Not while the client winds down.
    KeyBench bench;
    bench.report_errors = false;
    bench.desk->fail_next(Exchange::Digest, 500);
    ASSERT_TRUE(bench.check_digest());
    for (const auto& line : bench.logs.lines())
        EXPECT_EQ(line.find("server error"), std::string::npos);
}

TEST(PreKeyDigest, NoRecordOnTheServerUploads) {
    KeyBench bench;
    ASSERT_TRUE(bench.check_digest());  // the desk holds nothing: 404
    EXPECT_EQ(
        bench.logged(Level::Warn, "digestKey: no record found for current user, re-uploading"), 1u);
    ASSERT_EQ(bench.desk->uploads().size(), 1u);
    EXPECT_EQ(bench.desk->uploads()[0].size(), prekeys::default_wanted_count);
    EXPECT_TRUE(bench.device().server_has_prekeys);
    ASSERT_TRUE(bench.check_digest());
    EXPECT_EQ(bench.logged(Level::Debug, "digestKey: key bundle validation successful"), 1u);
}

TEST(PreKeyDigest, NoRecordAndTheConnectionGoesDuringTheReupload) {
    KeyBench bench;
    bench.desk->fail_next(Exchange::Digest, 404);
    bench.desk->fail_every(Exchange::Upload, 500);
    std::optional<prekeys::Result> outcome;
    bench.runtime.spawn_detached(
        [](KeyBench& b, std::optional<prekeys::Result>& out) -> corvana_runtime::Task<void> {
            out = co_await prekeys::check_prekey_digest(b.services, b.lock);
        }(bench, outcome));
    bench.runtime.run_until_idle();
    EXPECT_FALSE(outcome);
    bench.runtime.advance(std::chrono::seconds(3));
    EXPECT_FALSE(outcome);
    bench.connected = false;
    bench.runtime.advance(std::chrono::seconds(3));
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().to_string(), "Connection lost during pre-key upload retry");
}

TEST(PreKeyDigest, ListedKeysMissingLocally) {
    KeyBench bench;
    ASSERT_TRUE(bench.upload(10));
    bench.backend->prekeys.erase(4);
    ASSERT_TRUE(bench.check_digest());
    EXPECT_EQ(bench.logged(Level::Warn, "digestKey: missing 1 local prekeys, skipping"), 1u);
    EXPECT_EQ(bench.logged(Level::Debug, "digestKey: key bundle validation successful"), 0u);

    bench.backend->fail_nth("load_prekeys_batch", bench.backend->calls("load_prekeys_batch") + 1,
                            corvana_core::StoreError{corvana_core::StoreError::Validation{"gone"}});
    ASSERT_TRUE(bench.check_digest());
    std::size_t load_warnings = 0;
    for (const auto& record : bench.logs.records()) {
        load_warnings += record.level == Level::Warn &&
                         record.text.starts_with("digestKey: failed to batch-load prekeys: ");
    }
    EXPECT_EQ(load_warnings, 1u) << ::testing::PrintToString(bench.logs.lines());

    bench.backend->prekeys[5].first = {0x08, 0x05};  // id only
    bench.backend->prekeys[4] = bench.backend->prekeys[3];
    ASSERT_TRUE(bench.check_digest());
    EXPECT_EQ(bench.logged(Level::Warn, "digestKey: prekey 5 has no public key, skipping"), 1u);
}

// Hostile and odd answers: each is read as written, nothing changes and nothing breaks.
TEST(PreKeyDigest, OddAnswers) {
    KeyBench bench;
    ASSERT_TRUE(bench.upload(10));
    const auto before = bench.device();
    const std::uint32_t r = bench.device().registration_id;
    const Bytes identity(32, 1);
    const Bytes hash = hash_of(bench, {});

    struct Case {
        const char* name;
        Node answer;
        Level level;
        std::string log;
    };
    const Bytes full = be4(r);
    const Bytes three(full.begin() + 1, full.end());
    Bytes five = be4(r);
    five.push_back(0x77);
    const std::uint32_t three_read = (r & 0xFFFFFF);
    std::vector<Case> cases;
    cases.push_back(
        {"no digest", NodeBuilder("iq").attr("type", "result").build(), Level::Debug,
         "digestKey: unparseable digest response (missing <digest> child in response), skipping"});
    cases.push_back(
        {"no identity",
         digest_answer({bytes_node("registration", be4(r)), bytes_node("hash", hash)}),
         Level::Debug,
         "digestKey: unparseable digest response (<identity> child not found), skipping"});
    cases.push_back({"empty identity",
                     digest_answer({bytes_node("registration", be4(r)), bytes_node("identity", {}),
                                    bytes_node("hash", hash)}),
                     Level::Debug,
                     "digestKey: unparseable digest response (missing or empty bytes in "
                     "<identity>), skipping"});
    cases.push_back(
        {"no hash",
         digest_answer({bytes_node("registration", be4(r)), bytes_node("identity", identity)}),
         Level::Debug,
         "digestKey: unparseable digest response (<hash> child not found), skipping"});
    cases.push_back(
        {"registration of 3 bytes",
         digest_answer({bytes_node("registration", three), bytes_node("identity", identity),
                        bytes_node("hash", hash)}),
         three_read == r ? Level::Debug : Level::Warn,
         three_read == r
             ? "digestKey: key bundle validation successful"
             : fmt::format("digestKey: registration ID mismatch (server={}, local={}), skipping",
                           three_read, r)});
    cases.push_back({"registration of 5 bytes",
                     digest_answer({bytes_node("registration", five),
                                    bytes_node("identity", identity), bytes_node("hash", hash)}),
                     Level::Debug, "digestKey: key bundle validation successful"});
    // Ids of 1 and 5 bytes: 0x07 is 7, the first four of five count.
    cases.push_back(
        {"list ids of odd length",
         digest_answer(
             {bytes_node("registration", be4(r)), bytes_node("identity", identity),
              NodeBuilder("list")
                  .children({bytes_node("id", {0x07}), bytes_node("id", {0, 0, 0, 8, 0xEE}),
                             bytes_node("id", {0x07})})
                  .build(),
              bytes_node("hash", hash_of(bench, {7, 8, 7}))}),
         Level::Debug, "digestKey: key bundle validation successful"});
    cases.push_back(
        {"empty list",
         digest_answer({bytes_node("registration", be4(r)), bytes_node("identity", identity),
                        NodeBuilder("list").build(), bytes_node("hash", hash)}),
         Level::Debug, "digestKey: key bundle validation successful"});

    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t seen = bench.logged(c.level, c.log);
        bench.scripted.push_back(std::move(c.answer));
        ASSERT_TRUE(bench.check_digest());
        EXPECT_EQ(bench.logged(c.level, c.log), seen + 1)
            << ::testing::PrintToString(bench.logs.lines());
        EXPECT_EQ(bench.desk->uploads().size(), 1u);
    }
    EXPECT_EQ(bench.device().next_pre_key_id, before.next_pre_key_id);
    EXPECT_EQ(bench.device().first_unupload_pre_key_id, before.first_unupload_pre_key_id);
    EXPECT_EQ(bench.device().registration_id, before.registration_id);
    EXPECT_EQ(bench.backend->prekeys.size(), 10u);
}

}  // namespace
}  // namespace corvana::testing
