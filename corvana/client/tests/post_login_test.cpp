// The tasks a login starts: the post-login sequence, its critical-sync watchdog, the login key
// maintenance and the background queries, against the scripted service in virtual time.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "corvana/client.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "service_link_fixture.hpp"

namespace corvana {

struct PostLoginTestAccess {
    static void set_logged_in(Client& client, bool on) { client.logged_in_.store(on); }
};

namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_core::AppStateCollection;
using corvana_core::DeviceChange;
using corvana_runtime::Task;
using corvana_runtime::log::Level;
using mivo_test_service::IqAnswer;
using mivo_test_service::LogCapture;
using namespace std::chrono_literals;
namespace stanzas = mivo_test_service::stanzas;

// Records what the post-login tasks asked for; scripted answers.
class RecordingHooks final : public PostLoginHooks {
  public:
    Task<void> send_unified_session(Client&) override {
        calls.push_back("unified_session");
        co_return;
    }
    Task<std::expected<bool, corvana_runtime::Error>> has_session(Client&, Jid address) override {
        calls.push_back("has_session " + address.to_string());
        if (session_fails) co_return std::unexpected(corvana_runtime::Error("store down"));
        co_return address.server == JidServer::Lid ? lid_session : pn_session;
    }
    Task<std::expected<void, corvana_runtime::Error>> upload_prekeys(
        Client& client, const prekeys::PrekeyLock::Guard&) override {
        calls.push_back("upload_prekeys " + std::to_string(client.wanted_pre_key_count()));
        if (generation_moves_on_upload) ClientTestAccess::advance_generation(client);
        if (upload_fails) co_return std::unexpected(corvana_runtime::Error("upload refused"));
        co_return std::expected<void, corvana_runtime::Error>{};
    }
    bool has_app_state_key(Client&) override { return key_present; }
    Task<std::expected<AppStateSyncSummary, corvana_runtime::Error>> sync_collections_batched(
        Client& client, std::vector<AppStateCollection> collections, std::uint64_t,
        std::uint64_t) override {
        calls.push_back("sync " + std::string(corvana_core::debug_string(collections)));
        if (sync_delay) co_await client.runtime().sleep(*sync_delay);
        if (sync_fails) co_return std::unexpected(corvana_runtime::Error("sync broke"));
        co_return summary;
    }
    void emit_app_state_sync_result(Client&, const AppStateSyncSummary&, bool) override {
        calls.push_back("emit_result");
    }
    void run_non_critical_app_state_sync(std::shared_ptr<Client>, std::uint64_t,
                                         std::vector<AppStateCollection> remaining, bool) override {
        calls.push_back("non_critical " + std::string(corvana_core::debug_string(remaining)));
    }
    Task<std::expected<bool, corvana_runtime::Error>> send_presence(Client&) override {
        calls.push_back("presence");
        co_return true;
    }
    Task<void> resubscribe_presences(Client&) override {
        calls.push_back("resubscribe");
        co_return;
    }

    bool has(std::string_view call) const {
        for (const auto& c : calls)
            if (c == call) return true;
        return false;
    }

    std::vector<std::string> calls;
    bool lid_session = false;
    bool pn_session = false;
    bool session_fails = false;
    bool upload_fails = false;
    bool generation_moves_on_upload = false;
    bool key_present = true;
    bool sync_fails = false;
    std::optional<corvana_runtime::Duration> sync_delay;
    AppStateSyncSummary summary{
        {AppStateCollection::CriticalBlock, AppStateCollection::CriticalUnblockLow}, {}, {}, {}};
};

const Jid own_pn("15550001", JidServer::Pn, 0, 3);
const Jid own_lid("99887766", JidServer::Lid, 0, 3);

struct PostLogin : testing::ServiceLink {
    std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
    LogCapture logs;

    PostLogin() {
        rebuild([&](ClientParts& parts) {
            parts.hooks.post_login = hooks;
        });
        service->on_iq("passive", "set", IqAnswer::result({stanzas::element("active")}));
        // The offline backlog is through: the sequence does not wait for it.
        client->set_offline_sync_done(true);
    }

    void set_device(bool pn, std::string push_name) {
        if (pn) made.persistence->apply(DeviceChange{DeviceChange::SetPn{own_pn}});
        made.persistence->apply(DeviceChange{DeviceChange::SetPushName{std::move(push_name)}});
    }
    void run_post_login(std::optional<Jid> lid) {
        PostLoginTestAccess::set_logged_in(*client, true);
        auto pending =
            start(Client::post_login_init(client, std::move(lid), client->connection_generation()));
        pump();
        pump();
        EXPECT_TRUE(pending.done());
    }
    std::size_t count(Level level, std::string_view text) const { return logs.count(level, text); }
};

TEST_F(PostLogin, ALoginWithNothingOwedSendsPresenceAndConnects) {
    connect();
    set_device(true, "Ann");
    client->settle_bootstrap_gate(client->connection_generation(), false);
    run_post_login(own_lid);

    const auto device = made.persistence->device();
    EXPECT_EQ(device->lid, own_lid);
    EXPECT_EQ(device->login_counter, 1u);
    EXPECT_EQ(count(Level::Debug, "Updating LID from server to '99887766:3@lid'"), 1u);
    auto active = service->iqs("passive", "set");
    ASSERT_EQ(active.size(), 1u);
    ASSERT_NE(active[0].child_by_tag("active"), nullptr);
    EXPECT_EQ(count(Level::Debug, "Initial presence sent successfully."), 1u);
    EXPECT_TRUE(hooks->has("unified_session"));
    EXPECT_TRUE(hooks->has("presence"));
    EXPECT_TRUE(hooks->has("resubscribe"));
    EXPECT_FALSE(hooks->has("sync [CriticalBlock, CriticalUnblockLow]"));
    EXPECT_TRUE(client->connected_event_sent());
    // The spawned tasks ran: keys and the background queries.
    EXPECT_TRUE(hooks->has("upload_prekeys 812"));
    EXPECT_EQ(service->iqs("blocklist", "get").size(), 1u);
    ASSERT_EQ(service->iqs("privacy", "get").size(), 1u);
    EXPECT_NE(service->iqs("privacy", "get")[0].child_by_tag("privacy"), nullptr);
    EXPECT_TRUE(service->violations().empty());
}

TEST_F(PostLogin, WhatTheAppStateStepDoes) {
    struct Case {
        const char* name;
        bool armed;
        std::string push_name;
        bool sync_fails;
        AppStateSyncSummary summary;
        bool key_present;
        std::vector<std::string> expected_calls;  // in order, among the app-state ones
        bool warned_incomplete;
        bool gate_armed_after;
    };
    using C = AppStateCollection;
    const Case cases[] = {
        {"gate armed, all synced",
         true,
         "Ann",
         false,
         {{C::CriticalBlock, C::CriticalUnblockLow}, {}, {}, {}},
         true,
         {"sync [CriticalBlock, CriticalUnblockLow]", "resubscribe", "non_critical []"},
         false,
         true},
        {"push name missing, gate settled",
         false,
         "",
         false,
         {{C::CriticalBlock, C::CriticalUnblockLow}, {}, {}, {}},
         true,
         {"sync [CriticalBlock, CriticalUnblockLow]", "resubscribe", "non_critical []"},
         false,
         false},
        {"incomplete sync",
         true,
         "Ann",
         false,
         {{C::CriticalBlock}, {C::CriticalUnblockLow}, {}, {}},
         true,
         {"sync [CriticalBlock, CriticalUnblockLow]", "resubscribe", "emit_result",
          "non_critical []"},
         true,
         true},
        {"batch error",
         true,
         "Ann",
         true,
         {},
         false,
         {"sync [CriticalBlock, CriticalUnblockLow]", "resubscribe", "emit_result",
          "non_critical [CriticalBlock, CriticalUnblockLow]"},
         true,
         true},
    };
    connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hooks->calls.clear();
        hooks->sync_fails = c.sync_fails;
        hooks->summary = c.summary;
        hooks->key_present = c.key_present;
        set_device(true, c.push_name);
        client->settle_bootstrap_gate(client->connection_generation(), c.armed);
        const std::size_t warned =
            count(Level::Warn,
                  "Critical app state sync incomplete (fatal=[CriticalUnblockLow] retryable=[] "
                  "skipped=[]); connecting anyway") +
            count(Level::Warn,
                  "Critical app state sync incomplete (fatal=[] retryable=[CriticalBlock, "
                  "CriticalUnblockLow] skipped=[]); connecting anyway");
        PostLoginTestAccess::set_logged_in(*client, true);
        auto pending =
            start(Client::post_login_init(client, std::nullopt, client->connection_generation()));
        pump();
        if (!c.key_present) {
            // The key wait lasts 10 seconds at most.
            EXPECT_EQ(count(Level::Debug, "Waiting up to 10s for the auto-shared app state key..."),
                      1u);
            advance(10s);
        }
        ASSERT_TRUE(pending.done());
        std::vector<std::string> seen;
        for (const auto& call : hooks->calls) {
            if (call.starts_with("sync") || call == "resubscribe" || call == "emit_result" ||
                call.starts_with("non_critical") || call == "presence")
                seen.push_back(call);
        }
        EXPECT_EQ(seen, c.expected_calls);
        const std::size_t warned_now =
            count(Level::Warn,
                  "Critical app state sync incomplete (fatal=[CriticalUnblockLow] retryable=[] "
                  "skipped=[]); connecting anyway") +
            count(Level::Warn,
                  "Critical app state sync incomplete (fatal=[] retryable=[CriticalBlock, "
                  "CriticalUnblockLow] skipped=[]); connecting anyway");
        EXPECT_EQ(warned_now - warned, c.warned_incomplete ? 1u : 0u);
        EXPECT_EQ(client->bootstrap_gate_armed(), c.gate_armed_after);
        EXPECT_TRUE(client->connected_event_sent());
        // The watchdog was stopped: nothing happens at 180 s.
        advance(181s);
        EXPECT_FALSE(client->expects_disconnect());
    }
    EXPECT_EQ(count(Level::Warn, "Failed critical app state sync: sync broke"), 1u);
}

TEST_F(PostLogin, TheWatchdogReconnectsWhenTheCriticalSyncHangs) {
    connect();
    set_device(true, "Ann");
    hooks->sync_delay = 200s;
    PostLoginTestAccess::set_logged_in(*client, true);
    auto pending =
        start(Client::post_login_init(client, std::nullopt, client->connection_generation()));
    pump();
    advance(180s);
    EXPECT_EQ(
        count(Level::Warn,
              "Critical app state sync produced no answer within 180s. Reconnecting to retry."),
        1u);
    EXPECT_TRUE(client->expects_disconnect());
    advance(20s);
    ASSERT_TRUE(pending.done());
    EXPECT_EQ(count(Level::Debug,
                    "Critical app state sync answered after the watchdog fired; leaving the "
                    "reconnect to it"),
              1u);
    EXPECT_FALSE(hooks->has("resubscribe"));
    EXPECT_FALSE(client->connected_event_sent());
}

TEST_F(PostLogin, AClosedConnectionStopsAfterTheDeviceUpdates) {
    connect();
    set_device(false, "Ann");
    ClientTestAccess::set_connected(*client, false);
    run_post_login(own_lid);
    EXPECT_EQ(made.persistence->device()->lid, own_lid);
    // No phone number: not counted.
    EXPECT_EQ(made.persistence->device()->login_counter, 0u);
    EXPECT_EQ(count(Level::Debug,
                    "Skipping post-login init: connection closed (likely pairing phase reconnect)"),
              1u);
    EXPECT_TRUE(hooks->calls.empty());
    EXPECT_TRUE(service->iqs("passive").empty());
}

TEST_F(PostLogin, KeyMaintenanceChecksTheSessionAndUploadsOnce) {
    struct Case {
        const char* name;
        bool pn;
        bool lid;
        bool lid_session;
        bool pn_session;
        bool session_fails;
        std::string line;
        Level level;
        std::size_t session_questions;
    };
    const Case cases[] = {
        {"no phone number", false, false, false, false, false,
         "Failed to check the primary-phone session on login: client is not logged in", Level::Warn,
         0},
        {"no LID yet", true, false, false, false, false,
         "No own LID yet, skipping primary phone session check", Level::Debug, 0},
        {"both sessions", true, true, true, true, false, "LID session with 99887766@lid exists",
         Level::Debug, 2},
        {"phone-number session only", true, true, false, true, false,
         "PN-only session for own device 0 — will migrate on first message", Level::Debug, 2},
        {"store failure", true, true, true, true, true,
         "No session with own device 0 — will establish on first message", Level::Debug, 2},
    };
    connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        made.persistence->apply(
            DeviceChange{DeviceChange::SetPn{c.pn ? std::optional<Jid>(own_pn) : std::nullopt}});
        made.persistence->apply(
            DeviceChange{DeviceChange::SetLid{c.lid ? std::optional<Jid>(own_lid) : std::nullopt}});
        hooks->calls.clear();
        hooks->lid_session = c.lid_session;
        hooks->pn_session = c.pn_session;
        hooks->session_fails = c.session_fails;
        const std::size_t before = count(c.level, c.line);
        runtime.block_on(Client::post_login_keys(client, client->connection_generation()));
        EXPECT_EQ(count(c.level, c.line) - before, 1u);
        std::size_t questions = 0;
        for (const auto& call : hooks->calls) questions += call.starts_with("has_session") ? 1 : 0;
        EXPECT_EQ(questions, c.session_questions);
        // The pre-key steps run whatever the session check found.
        EXPECT_TRUE(hooks->has("upload_prekeys 812"));
    }
}

TEST_F(PostLogin, KeyMaintenanceUploadRules) {
    connect();
    set_device(true, "Ann");
    // A failed upload while the client asked to disconnect leaves no warning.
    hooks->upload_fails = true;
    ClientTestAccess::set_expected_disconnect(*client, true);
    runtime.block_on(Client::post_login_keys(client, client->connection_generation()));
    EXPECT_TRUE(hooks->has("upload_prekeys 812"));
    EXPECT_EQ(count(Level::Warn,
                    "Failed to upload pre-keys during startup: Error { message: \"upload "
                    "refused\", source: None }"),
              0u);
    ClientTestAccess::set_expected_disconnect(*client, false);
    runtime.block_on(Client::post_login_keys(client, client->connection_generation()));
    EXPECT_EQ(count(Level::Warn,
                    "Failed to upload pre-keys during startup: Error { message: \"upload "
                    "refused\", source: None }"),
              1u);

    // A reconnect during the upload ends the task before the rotation.
    hooks->upload_fails = false;
    hooks->generation_moves_on_upload = true;
    hooks->calls.clear();
    runtime.block_on(Client::post_login_keys(client, client->connection_generation()));
    EXPECT_TRUE(hooks->has("upload_prekeys 812"));
    EXPECT_EQ(count(Level::Debug, "Server has prekeys (persisted flag), skipping login upload."),
              0u);
}

TEST_F(PostLogin, BackgroundQueriesFetchTheAbPropsFullThenAsADelta) {
    namespace ab = corvana_core::ab_props;
    connect();
    set_device(true, "Ann");
    client->ab_props().begin_login(client->connection_generation());
    const auto prop = [](const char* code, const char* value) {
        return stanzas::element("prop", {{"config_code", code}, {"config_value", value}});
    };
    service->on_iq("abt", "get",
                   IqAnswer::result({stanzas::element("props", {{"hash", "h1"}},
                                                      {prop("9435", "1"), prop("4746", "1")})}));
    auto full = start(Client::background_init_queries(client, client->connection_generation()));
    pump();
    ASSERT_TRUE(full.done());
    EXPECT_TRUE(client->ab_props().is_enabled(ab::lid_one_on_one_migration_enabled));
    EXPECT_TRUE(made.persistence->device()->lid_migrated);
    EXPECT_EQ(made.persistence->device()->props_hash, "h1");
    EXPECT_EQ(count(Level::Info, "Account is 1:1-LID-migrated (ab prop observation)"), 1u);
    EXPECT_EQ(count(Level::Debug, "Props full update received (2 props, hash=Some(\"h1\"))"), 1u);
    auto asked = service->iqs("abt", "get");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].child_by_tag("props")->attrs.find("hash"), nullptr);

    // The table is full now: the next fetch names the stored hash and changes one value.
    service->clear_iq_rules();
    service->on_iq("abt", "get",
                   IqAnswer::result({stanzas::element("props", {{"delta_update", "true"}},
                                                      {prop("4746", "false")})}));
    auto delta = start(Client::background_init_queries(client, client->connection_generation()));
    pump();
    ASSERT_TRUE(delta.done());
    asked = service->iqs("abt", "get");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].child_by_tag("props")->attrs.find("hash")->to_string(), "h1");
    EXPECT_FALSE(client->ab_props().is_enabled(ab::username_contact_display));
    EXPECT_TRUE(client->ab_props().is_enabled(ab::lid_one_on_one_migration_enabled));

    // An answer for a login the table no longer serves changes nothing.
    client->ab_props().begin_login(client->connection_generation() + 7);
    service->clear_iq_rules();
    service->on_iq("abt", "get",
                   IqAnswer::result({stanzas::element("props", {}, {prop("4746", "1")})}));
    auto stale = start(Client::background_init_queries(client, client->connection_generation()));
    pump();
    ASSERT_TRUE(stale.done());
    EXPECT_FALSE(client->ab_props().is_enabled(ab::username_contact_display));
    EXPECT_EQ(count(Level::Debug,
                    fmt::format("Discarding stale props response from connection generation {}",
                                client->connection_generation())),
              1u);
}

TEST_F(PostLogin, BackgroundQueriesKeepTheReadReceiptsSetting) {
    connect();
    set_device(true, "Ann");
    service->on_iq(
        "privacy", "get",
        IqAnswer::result({stanzas::element(
            "privacy", {},
            {stanzas::element("category", {{"name", "readreceipts"}, {"value", "none"}})})}));
    service->on_iq(
        "blocklist", "get",
        IqAnswer::result({stanzas::element(
            "list", {}, {stanzas::element("item", {{"jid", "1555@pn.ruvevidu.net"}})})}));
    auto pending = start(Client::background_init_queries(client, client->connection_generation()));
    pump();
    ASSERT_TRUE(pending.done());
    EXPECT_TRUE(made.persistence->device()->read_receipts_disabled);
    EXPECT_EQ(count(Level::Debug, "Fetched 1 blocked contacts"), 1u);

    // Without the category the flag is cleared again.
    service->clear_iq_rules();
    service->on_iq("privacy", "get", IqAnswer::result({stanzas::element("privacy")}));
    service->on_iq("blocklist", "get", IqAnswer::error(500, "internal-server-error"));
    auto second = start(Client::background_init_queries(client, client->connection_generation()));
    pump();
    ASSERT_TRUE(second.done());
    EXPECT_FALSE(made.persistence->device()->read_receipts_disabled);
    bool warned = false;
    for (const auto& r : logs.records())
        warned |= r.level == Level::Warn &&
                  r.text.starts_with("Background init: Failed to fetch blocklist: ServerError");
    EXPECT_TRUE(warned);

    // A changed generation skips everything.
    auto stale =
        start(Client::background_init_queries(client, client->connection_generation() + 1));
    pump();
    EXPECT_EQ(
        count(Level::Debug, "Skipping background init queries: connection generation changed"), 1u);
}

}  // namespace
}  // namespace corvana
