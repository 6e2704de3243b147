#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../service_link_fixture.hpp"
#include "corvana/client.hpp"
#include "corvana/sessions/sessions.hpp"
#include "corvana_core/device/signal_keys.hpp"
#include "corvana_core/signal_cache/signal_cache.hpp"
#include "corvana_signal/address.hpp"
#include "mivo_test_service/fake_service_key_fetch.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace corvana {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_runtime::Task;
using corvana_runtime::log::Level;
using mivo_test_service::KeyFetchDesk;
using mivo_test_service::LogCapture;
using sessions::SessionError;
using namespace std::chrono_literals;

// The identity changes the client reports once it has handled them.
class IdentityChanges final : public corvana_core::EventHandler {
  public:
    void handle(corvana_core::SharedEvent event) override {
        if (const auto* change = std::get_if<corvana_core::event::IdentityChange>(&event->payload))
            changed.push_back(change->jid);
    }
    corvana_core::KindMask interest() const override {
        return corvana_core::KindMask::of({corvana_core::EventKind::IdentityChange});
    }
    std::vector<Jid> changed;
};

Jid peer(int user, std::uint16_t device = 0) {
    return Jid(std::to_string(4915000000LL + user), JidServer::Pn, 0, device);
}

struct Sessions : testing::ServiceLink {
    std::shared_ptr<KeyFetchDesk> desk = KeyFetchDesk::install(*service);
    std::shared_ptr<IdentityChanges> identities = std::make_shared<IdentityChanges>();
    LogCapture logs;

    Sessions() {
        client->event_bus()->subscribe(identities->interest(), identities);
        connect();
    }
    ~Sessions() override {
        if (!expect_violations) EXPECT_TRUE(desk->violations().empty());
    }
    bool expect_violations = false;

    template <class T>
    T finish(Pending<T>& pending) {
        for (int i = 0; i < 20 && !pending.done(); ++i) pump();
        EXPECT_TRUE(pending.done());
        return pending.value();
    }
    std::expected<void, SessionError> establish(std::vector<Jid> devices) {
        auto pending = start(client->establish_sessions(std::move(devices)));
        return finish(pending);
    }
    std::expected<std::size_t, SessionError> batch(std::vector<Jid> devices) {
        auto pending = start(client->establish_session_batch(std::move(devices)));
        return finish(pending);
    }
    // Written to the store, not only cached.
    bool stored(const Jid& device) {
        auto found = runtime.block_on(corvana_core::device_keys::has_stored_session(
            *made.backend, sessions::address_text(device)));
        return found && *found;
    }
    std::vector<std::size_t> request_sizes() const {
        std::vector<std::size_t> sizes;
        for (const auto& request : desk->requested()) sizes.push_back(request.size());
        return sizes;
    }
    std::vector<Jid> add_primaries(int first, int count) {
        std::vector<Jid> devices;
        for (int i = first; i < first + count; ++i)
            devices.push_back(desk->add_device(peer(i)).jid);
        return devices;
    }
    std::size_t logged(Level level, std::string_view text) const { return logs.count(level, text); }
    std::size_t logged_starting(Level level, std::string_view prefix) const {
        std::size_t n = 0;
        for (const auto& record : logs.records()) {
            if (record.level == level && std::string_view(record.text).starts_with(prefix)) ++n;
        }
        return n;
    }
    const sessions::SessionEstablishmentStats& stats() { return client->session_stats(); }
};

// ---- establishment

TEST_F(Sessions, AnEmptyListSucceedsWithoutWork) {
    EXPECT_TRUE(establish({}));
    EXPECT_EQ(desk->requests(), 0u);
    EXPECT_EQ(client->inflight_sessions().size(), 0u);
}

TEST_F(Sessions, SessionsAreBuiltOnceAndCachedDevicesCostNothing) {
    const Jid primary = desk->add_device(peer(1)).jid;
    const Jid companion = desk->add_device(peer(1, 2)).jid;
    ASSERT_TRUE(establish({primary, companion}));
    ASSERT_EQ(desk->requested(), (std::vector<std::vector<Jid>>{{primary, companion}}));
    EXPECT_EQ(desk->reasons()[0], "identity");
    EXPECT_TRUE(stored(primary));
    EXPECT_TRUE(stored(companion));
    EXPECT_EQ(logged(Level::Debug, "Successfully established session with " + primary.to_string()),
              1u);

    ASSERT_TRUE(establish({companion, primary}));
    EXPECT_EQ(desk->requests(), 1u);
    EXPECT_EQ(client->inflight_sessions().size(), 0u);
}

TEST_F(Sessions, ADeviceListedTwiceIsFetchedOnce) {
    const Jid device = desk->add_device(peer(2)).jid;
    ASSERT_TRUE(establish({device, device}));
    EXPECT_EQ(desk->requested(), (std::vector<std::vector<Jid>>{{device}}));
    EXPECT_EQ(client->inflight_sessions().size(), 0u);
}

TEST_F(Sessions, TwoCallersForOneDeviceFetchOnce) {
    const Jid device = desk->add_device(peer(3)).jid;
    auto first = start(client->establish_sessions({device}));
    auto second = start(client->establish_sessions({device}));
    finish(first);
    finish(second);
    EXPECT_TRUE(first.value());
    EXPECT_TRUE(second.value());
    EXPECT_EQ(desk->requests(), 1u);
    EXPECT_TRUE(stored(device));
}

TEST_F(Sessions, AnOwnerThatFailsOrIsCancelledLeavesTheDeviceToItsWaiter) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "failed");
        const Jid device = desk->add_device(peer(cancel ? 5 : 4)).jid;
        const std::size_t before = desk->requests();
        // The owner's fetch goes unanswered (then cancelled) or is refused.
        desk->fail_next(cancel ? std::nullopt : std::optional<std::uint32_t>(500));
        auto owner = start(client->establish_sessions({device}));
        runtime.run_until_idle();
        auto waiter = start(client->establish_sessions({device}));
        runtime.run_until_idle();
        EXPECT_FALSE(waiter.done());
        if (cancel) {
            owner.handle.abort();
            runtime.run_until_idle();
            EXPECT_FALSE(owner.done());
        } else {
            auto failed = finish(owner);
            ASSERT_FALSE(failed);
            EXPECT_EQ(failed.error().server_code(), 500);
        }
        EXPECT_TRUE(finish(waiter));
        EXPECT_EQ(desk->requests(), before + 2);
        EXPECT_TRUE(stored(device));
    }
}

TEST_F(Sessions, AnAddressAbandonedByThreeCallersFails) {
    const Jid device = desk->add_device(peer(6)).jid;
    // Another caller owns the device in each attempt and gives it up.
    auto other = client->inflight_sessions().claim({device});
    auto caller = start(client->establish_sessions({device}));
    runtime.run_until_idle();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_FALSE(caller.done());
        other.claims = {};
        if (attempt < 3) other = client->inflight_sessions().claim({device});
        runtime.run_until_idle();
    }
    auto failed = finish(caller);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(),
              "session establishment for 1 address(es) was abandoned by 3 successive callers");
    EXPECT_EQ(desk->requests(), 0u);
}

TEST_F(Sessions, ADeviceWhoseCheckFailsIsSkipped) {
    const Jid broken = desk->add_device(peer(7)).jid;
    const Jid fine = desk->add_device(peer(8)).jid;
    // The fine device's session is in the cache already; the broken one must be read.
    ASSERT_TRUE(establish({fine}));
    const corvana_core::StoreError down{corvana_core::StoreError::Validation{"disk gone"}};
    made.backend->fail_every("get_session", down);
    made.backend->fail_every("get_sessions_batch", down);
    made.backend->fail_every("has_session", down);
    ASSERT_TRUE(establish({broken, fine}));
    EXPECT_EQ(desk->requests(), 1u);
    EXPECT_EQ(
        logged_starting(Level::Warn, "Failed to check session for " + broken.to_string() + ": "),
        1u);
    EXPECT_EQ(client->inflight_sessions().size(), 0u);
}

TEST_F(Sessions, ManyDevicesGoOutInBatchesOfFifty) {
    const auto devices = add_primaries(100, 120);
    ASSERT_TRUE(establish(devices));
    EXPECT_EQ(request_sizes(), (std::vector<std::size_t>{50, 50, 20}));
    EXPECT_TRUE(stored(devices.front()));
    EXPECT_TRUE(stored(devices.back()));
}

TEST_F(Sessions, AFailedBatchLeavesTheRestUnprocessed) {
    const auto devices = add_primaries(300, 120);
    desk->fail_request(2, 503);
    auto failed = establish(devices);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().server_code(), 503);
    EXPECT_EQ(request_sizes(), (std::vector<std::size_t>{50, 50}));
    const auto& asked = desk->requested();
    for (const Jid& device : asked[0]) EXPECT_TRUE(stored(device));
    for (const Jid& device : asked[1]) EXPECT_FALSE(stored(device));
    std::size_t built = 0;
    for (const Jid& device : devices) built += stored(device) ? 1 : 0;
    EXPECT_EQ(built, 50u);
    EXPECT_EQ(client->inflight_sessions().size(), 0u);
    EXPECT_EQ(stats().fetch_failures.load(), 50u);
}

// ---- one batch

TEST_F(Sessions, AnEmptyBatchSendsNothing) {
    auto built = batch({});
    ASSERT_TRUE(built);
    EXPECT_EQ(*built, 0u);
    EXPECT_EQ(desk->requests(), 0u);
}

TEST_F(Sessions, ABatchWithTwoDevicesMissingBuildsTheOthers) {
    std::vector<Jid> devices;
    for (int user = 0; user < 25; ++user) {
        devices.push_back(desk->add_device(peer(400 + user)).jid);
        devices.push_back(desk->add_device(peer(400 + user, 1)).jid);
    }
    desk->omit(devices[0]);
    desk->omit(devices[3]);
    auto built = batch(devices);
    ASSERT_TRUE(built);
    EXPECT_EQ(*built, 48u);
    EXPECT_EQ(logged(Level::Warn,
                     "Server did not return prekeys for primary phone " + devices[0].to_string()),
              1u);
    EXPECT_EQ(logged(Level::Debug, "Server did not return prekeys for " + devices[3].to_string()),
              1u);
    EXPECT_EQ(
        logged(
            Level::Debug,
            "Session establishment: 48 succeeded, 2 missing prekeys, 0 failed (of 50 requested)"),
        1u);
    EXPECT_EQ(stats().prekeys_missing.load(), 2u);
    EXPECT_TRUE(stored(devices[1]));
    EXPECT_FALSE(stored(devices[0]));
}

TEST_F(Sessions, RejectedDevices) {
    struct Case {
        const char* name;
        bool primary;
        std::uint32_t code;
        bool fails;
        bool refreshes;
    };
    const Case cases[] = {
        {"unregistered companion", false, 406, false, true},
        {"unregistered primary", true, 406, true, true},
        {"companion refused otherwise", false, 404, false, false},
    };
    int user = 500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Jid good = desk->add_device(peer(user++)).jid;
        const Jid refused = desk->add_device(peer(user++, c.primary ? 0 : 4)).jid;
        desk->reject(refused, c.code);
        const auto rejected_before = stats().devices_rejected.load();
        const auto missing_before = stats().prekeys_missing.load();
        const auto refresh_logs = logs.count(Level::Debug,
                                             "prekey fetch rejected 1 of 2 device(s) as "
                                             "unregistered; refreshing their device lists");

        auto built = batch({good, refused});
        if (c.fails) {
            ASSERT_FALSE(built);
            EXPECT_EQ(built.error().server_code(), 406);
            EXPECT_FALSE(stored(good));
        } else {
            ASSERT_TRUE(built);
            EXPECT_EQ(*built, 1u);
            EXPECT_TRUE(stored(good));
            EXPECT_EQ(
                logged(Level::Debug, "Server did not return prekeys for " + refused.to_string()),
                1u);
        }
        EXPECT_EQ(stats().devices_rejected.load(), rejected_before + 1);
        EXPECT_EQ(stats().prekeys_missing.load(), missing_before);
        EXPECT_EQ(logs.count(Level::Debug,
                             "prekey fetch rejected 1 of 2 device(s) as unregistered; refreshing "
                             "their device lists") -
                      refresh_logs,
                  c.refreshes ? 1u : 0u);
    }
}

TEST_F(Sessions, WholeRequestFailures) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> code;
        std::uint64_t rejected;
        std::uint64_t failures;
    };
    const Case cases[] = {
        {"refused as unregistered", 406, 2, 0},
        {"server failure", 500, 0, 2},
        {"no answer", std::nullopt, 0, 2},
    };
    int user = 600;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Jid a = desk->add_device(peer(user++)).jid;
        const Jid b = desk->add_device(peer(user++, 3)).jid;
        desk->fail_next(c.code);
        const auto rejected_before = stats().devices_rejected.load();
        const auto failures_before = stats().fetch_failures.load();
        auto pending = start(client->establish_session_batch({a, b}));
        pump();
        if (!c.code) advance(75s);
        auto built = finish(pending);
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error().server_code(),
                  c.code ? std::optional<std::uint16_t>(*c.code) : std::nullopt);
        EXPECT_EQ(stats().devices_rejected.load() - rejected_before, c.rejected);
        EXPECT_EQ(stats().fetch_failures.load() - failures_before, c.failures);
        EXPECT_FALSE(stored(a));
    }
    EXPECT_EQ(logged(Level::Debug,
                     "Prekey fetch returned 406 for 2 device(s); refreshing their device lists "
                     "before failing the send"),
              1u);
}

TEST_F(Sessions, ABatchWhoseBuildsAllFailWritesNothing) {
    const Jid a = desk->add_device(peer(700)).jid;
    const Jid b = desk->add_device(peer(701, 1)).jid;
    desk->corrupt_signature(a);
    desk->corrupt_signature(b);
    auto built = batch({a, b});
    ASSERT_TRUE(built);
    EXPECT_EQ(*built, 0u);
    EXPECT_EQ(
        logged_starting(Level::Warn, "Failed to establish session with " + a.to_string() + ": "),
        1u);
    EXPECT_EQ(
        logged_starting(Level::Warn, "Failed to establish session with " + b.to_string() + ": "),
        1u);
    EXPECT_EQ(
        logged(Level::Debug,
               "Session establishment: 0 succeeded, 0 missing prekeys, 2 failed (of 2 requested)"),
        1u);
    EXPECT_EQ(stats().sessions_failed.load(), 2u);
    EXPECT_EQ(made.backend->calls("put_session") + made.backend->calls("put_sessions_batch"), 0u);
}

TEST_F(Sessions, AReplacedIdentityStartsTheIdentityChangeOnce) {
    const Jid known = desk->add_device(peer(800)).jid;
    const Jid fresh = desk->add_device(peer(801)).jid;
    std::vector<std::uint8_t> old_key(32, 0x42);
    runtime.block_on(client->signal_cache()->store_identity(
        corvana_signal::ProtocolAddress::from_jid(known), old_key));
    auto built = batch({known, fresh});
    ASSERT_TRUE(built);
    EXPECT_EQ(*built, 2u);
    runtime.run_until_idle();
    EXPECT_EQ(identities->changed, std::vector<Jid>{known});
}

TEST_F(Sessions, CompanionsWhoseDeviceIdentityCannotBeCheckedGetNoSession) {
    const Jid signed_companion = desk->add_device(peer(900, 1), KeyFetchDesk::Adv::Signed).jid;
    const Jid bare = desk->add_device(peer(901, 1), KeyFetchDesk::Adv::Missing).jid;
    const Jid keyless = desk->add_device(peer(902, 1), KeyFetchDesk::Adv::KeyOmitted).jid;
    const Jid forged = desk->add_device(peer(903, 1), KeyFetchDesk::Adv::Forged).jid;
    const Jid vouched = desk->add_device(peer(904, 1), KeyFetchDesk::Adv::KeyOmitted).jid;
    // The account identity stored for the primary device checks the keyless record.
    const auto account = desk->account_key(vouched).bytes();
    runtime.block_on(client->signal_cache()->store_identity(
        corvana_signal::ProtocolAddress::from_jid(peer(904)),
        std::vector<std::uint8_t>(account.begin(), account.end())));

    auto built = batch({signed_companion, bare, keyless, forged, vouched});
    ASSERT_TRUE(built);
    EXPECT_EQ(*built, 2u);
    EXPECT_TRUE(stored(signed_companion));
    EXPECT_TRUE(stored(vouched));
    for (const Jid& unchecked : {bare, keyless, forged}) {
        EXPECT_FALSE(stored(unchecked));
        EXPECT_EQ(
            logged(Level::Debug, "Server did not return prekeys for " + unchecked.to_string()), 1u);
    }
    EXPECT_EQ(stats().prekeys_missing.load(), 3u);
}

TEST_F(Sessions, TheServiceRefusesAMalformedKeyFetch) {
    expect_violations = true;
    struct Case {
        const char* name;
        corvana_binary::Node key;
        corvana_binary::Jid to;
        std::string violation;
    };
    using corvana_binary::NodeBuilder;
    const Jid service_jid = mivo_test_service::stanzas::service_jid();
    const Jid device = desk->add_device(peer(1100)).jid;
    const Case cases[] = {
        {"addressed elsewhere",
         corvana_core::prekeys::build_key_node(std::vector<Jid>{device}, "identity"), peer(1),
         "key fetch not addressed to the service"},
        {"a user without jid",
         NodeBuilder("key")
             .children({NodeBuilder("user").attr("reason", "identity").build()})
             .build(),
         service_jid, "<user> must carry \"jid\", then an optional \"reason\""},
        {"something else than users",
         NodeBuilder("key")
             .children({NodeBuilder("device").attr_jid("jid", device).build()})
             .build(),
         service_jid, "<key> holds a <device>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto query = corvana_core::InfoQuery::get(
            "encrypt", c.to,
            corvana_binary::NodeContent{corvana_binary::NodeContent::Nodes{c.key}});
        auto pending = start(client->send_iq(client->generate_request_id(), std::move(query)));
        auto answer = finish(pending);
        ASSERT_FALSE(answer);
        const auto* server = std::get_if<corvana_core::IqError::ServerError>(&answer.error().kind);
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(server->code, 400);
        ASSERT_FALSE(desk->violations().empty());
        EXPECT_EQ(desk->violations().back(), c.violation);
    }
}

TEST_F(Sessions, WaitingForInflightEstablishments) {
    sessions::InflightSessions registry;
    const Jid a = peer(1000);
    const Jid b = peer(1001);
    EXPECT_TRUE(runtime.block_on(sessions::wait_for_inflight_establishments({})).empty());

    auto owner = registry.claim({a, b});
    auto waiting = registry.claim({a, b});
    ASSERT_EQ(waiting.waiters.size(), 2u);
    auto waited = start(sessions::wait_for_inflight_establishments(std::move(waiting.waiters)));
    runtime.run_until_idle();
    EXPECT_FALSE(waited.done());
    owner.claims.resolve({b});
    runtime.run_until_idle();
    EXPECT_FALSE(waited.done());
    owner.claims = {};  // gives `a` up
    runtime.run_until_idle();
    ASSERT_TRUE(waited.done());
    EXPECT_EQ(waited.value(), std::vector<Jid>{a});
    EXPECT_EQ(registry.size(), 0u);
}

}  // namespace
}  // namespace corvana
