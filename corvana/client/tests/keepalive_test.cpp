#include "corvana/keepalive.hpp"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "corvana/client.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace corvana::keepalive {
namespace {

using namespace std::chrono_literals;
using corvana_core::CoreIqError;
using corvana_core::IqError;
using corvana_runtime::Task;
using corvana_runtime::TestRuntime;
using Level = corvana_runtime::log::Level;

TEST(KeepaliveSleep, DrawsEveryMillisecondFrom15To30Seconds) {
    std::mt19937_64 generator(7);
    std::set<std::int64_t> seen;
    for (int i = 0; i < 400'000; ++i) seen.insert(draw_sleep(generator).count());
    EXPECT_EQ(*seen.begin(), 15'000);
    EXPECT_EQ(*seen.rbegin(), 30'000);
    EXPECT_EQ(seen.size(), 15'001u);
}

TEST(KeepaliveClassify, EveryIqErrorVariant) {
    auto shared_error = corvana_runtime::AnyError(corvana_core::StoreError{corvana_core::StoreError::Validation{"x"}});
    struct Case {
        const char* name;
        IqError error;
        PingOutcome outcome;
    };
    const Case cases[] = {
        {"Timeout", {IqError::Timeout{}}, PingOutcome::Transient},
        {"NotConnected", {IqError::NotConnected{}}, PingOutcome::Fatal},
        {"Disconnected", {IqError::Disconnected{}}, PingOutcome::Fatal},
        {"ServerError", {IqError::ServerError{500, "x", {}, {}, nullptr}}, PingOutcome::Transient},
        {"UnexpectedResponseType", {IqError::UnexpectedResponseType{"weird"}},
         PingOutcome::Transient},
        {"InternalChannelClosed", {IqError::InternalChannelClosed{}}, PingOutcome::Fatal},
        {"DuplicateRequestId", {IqError::DuplicateRequestId{"1.2-3"}}, PingOutcome::Fatal},
        {"EncodeError", {IqError::EncodeError{shared_error}}, PingOutcome::Fatal},
        {"ParseError", {IqError::ParseError{shared_error}}, PingOutcome::Transient},
        {"Unclassified Timeout", {IqError::Unclassified{{CoreIqError::Timeout{}}}},
         PingOutcome::Transient},
        {"Unclassified ServerError",
         {IqError::Unclassified{{CoreIqError::ServerError{401, "x", {}, {}}}}},
         PingOutcome::Transient},
        {"Unclassified UnexpectedResponseType",
         {IqError::Unclassified{{CoreIqError::UnexpectedResponseType{}}}}, PingOutcome::Transient},
        {"Unclassified NotConnected", {IqError::Unclassified{{CoreIqError::NotConnected{}}}},
         PingOutcome::Fatal},
        {"Unclassified Disconnected", {IqError::Unclassified{{CoreIqError::Disconnected{}}}},
         PingOutcome::Fatal},
        {"Unclassified InternalChannelClosed",
         {IqError::Unclassified{{CoreIqError::InternalChannelClosed{}}}}, PingOutcome::Fatal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classify(c.error), c.outcome);
    }
}

TEST(KeepaliveRtt, TwoDecimalsInTheLargestUnitReached) {
    struct Case {
        Nanos rtt;
        std::string text;
    };
    const Case cases[] = {
        {153'270'000ns, "153.27ms"}, {1'500'000'000ns, "1.50s"}, {999'999ns, "1000.00\u00b5s"},
        {1'000ns, "1.00\u00b5s"},    {12ns, "12.00ns"},          {0ns, "0.00ns"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_rtt(c.rtt), c.text);
}

TEST(KeepaliveWatchdog, ExpiresOnlyAfterMoreThan20SecondsOfSilenceSinceTheFirstSend) {
    const Nanos send = 100s;
    struct Case {
        const char* name;
        Activity activity;
        Nanos now;
        bool expired;
    };
    const Case cases[] = {
        {"nothing sent", {std::nullopt, std::nullopt}, 1000s, false},
        {"exactly 20 s", {std::nullopt, send}, send + 20s, false},
        {"20 s and 1 ns", {std::nullopt, send}, send + 20s + 1ns, true},
        {"inbound before the send", {send - 1s, send}, send + 25s, true},
        {"inbound after the send", {send + 1s, send}, send + 25s, false},
        {"inbound at the send", {send, send}, send + 25s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(watchdog_expired(c.activity, c.now), c.expired);
    }
}

TEST(KeepaliveTicks, CleanupEvery12StoreEvery163KeysEvery981) {
    MaintenanceTicks ticks;
    std::vector<int> cleanup, store, key;
    for (int wake = 1; wake <= 2000; ++wake) {
        const auto due = ticks.tick();
        if (due.cleanup) cleanup.push_back(wake);
        if (due.store) store.push_back(wake);
        if (due.key) key.push_back(wake);
    }
    EXPECT_EQ(cleanup.front(), 12);
    EXPECT_EQ(cleanup[1], 24);
    EXPECT_EQ(cleanup.size(), 2000u / 12);
    EXPECT_EQ(store, (std::vector<int>{163, 326, 489, 652, 815, 978, 1141, 1304, 1467, 1630, 1793, 1956}));
    EXPECT_EQ(key, (std::vector<int>{981, 1962}));
}

TEST(KeepalivePing, AsksThePhoneNumberServerWithNoChildren) {
    corvana_core::RequestIdSource ids{"1.2", std::make_shared<std::atomic<std::uint64_t>>(0)};
    auto query = ping_query();
    EXPECT_EQ(query.timeout, std::chrono::milliseconds(20'000));
    const auto node = std::move(query).to_node(ids, std::nullopt);
    EXPECT_EQ(node.tag, "iq");
    std::vector<std::pair<std::string, std::string>> attrs;
    for (const auto& [key, value] : node.attrs) attrs.emplace_back(key, value.to_string());
    EXPECT_EQ(attrs, (std::vector<std::pair<std::string, std::string>>{
                         {"id", "1.2-0"}, {"xmlns", "w:p"}, {"type", "get"}, {"to", "pn.ruvevidu.net"}}));
    EXPECT_FALSE(node.content.has_value());
}

// A connection scripted by the test, in virtual time.
class FakeLink final : public Link {
public:
    // What the next ping gets: an answer, a failure, or silence until the ping's time limit.
    struct Silence {};
    using Reply = std::variant<corvana_binary::Node, IqError, Silence>;

    explicit FakeLink(TestRuntime& rt) : rt_(rt) {}

    corvana_runtime::Runtime& runtime() override { return rt_; }
    bool is_connected() const override { return connected; }
    std::uint64_t connection_generation() const override { return generation; }
    std::optional<std::uint64_t> login_generation() const override { return login; }
    Activity activity() const override {
        Activity a{last_inbound, first_unanswered_send};
        if (always_active) a.last_inbound = rt_.elapsed() - 1s;
        if (inbound_age) a.last_inbound = rt_.elapsed() - *inbound_age;
        return a;
    }
    Nanos monotonic_now() const override { return rt_.elapsed(); }
    std::int64_t unix_millis_now() const override {
        return 1'700'000'000'000 + std::chrono::duration_cast<std::chrono::milliseconds>(rt_.elapsed()).count();
    }
    void sweep_waiters() override { ++wakeups; }
    std::size_t pending_waiters() const override { return waiters; }
    Task<std::expected<std::shared_ptr<const corvana_binary::Node>, IqError>> send_ping(
        corvana_core::InfoQuery query) override {
        pings.push_back(rt_.elapsed());
        EXPECT_EQ(query.namespace_, "w:p");
        Reply reply = Silence{};
        if (!replies.empty()) {
            reply = std::move(replies.front());
            replies.pop_front();
        }
        if (std::holds_alternative<Silence>(reply)) {
            co_await rt_.sleep(*query.timeout);
            co_return std::unexpected(IqError{IqError::Timeout{}});
        }
        if (auto* error = std::get_if<IqError>(&reply)) co_return std::unexpected(*error);
        co_await rt_.sleep(150ms);
        co_return std::make_shared<const corvana_binary::Node>(std::get<corvana_binary::Node>(reply));
    }
    void pong_received(const corvana_binary::Node&, std::int64_t sent_at, std::int64_t rtt) override {
        pongs.emplace_back(sent_at, rtt);
    }
    Task<void> reconnect_after_expected_disconnect() override {
        ++reconnects;
        co_return;
    }
    void start_storage_cleanup() override { started["storage_cleanup"].push_back(wakeups + 1); }
    void start_cache_maintenance() override { started["cache_maintenance"].push_back(wakeups + 1); }
    void start_key_maintenance(std::uint64_t) override { started["key_maintenance"].push_back(wakeups + 1); }
    void start_storage_maintenance() override { started["storage_maintenance"].push_back(wakeups + 1); }

    bool connected = true;
    std::uint64_t generation = 4;
    std::optional<std::uint64_t> login;
    std::optional<Nanos> last_inbound;
    std::optional<Nanos> first_unanswered_send;
    bool always_active = false;
    std::optional<Nanos> inbound_age;  // inbound data always this old
    std::size_t waiters = 0;
    std::deque<Reply> replies;

    std::size_t wakeups = 0;
    std::vector<Nanos> pings;
    std::vector<std::pair<std::int64_t, std::int64_t>> pongs;
    int reconnects = 0;
    std::map<std::string, std::vector<std::size_t>> started;

private:
    TestRuntime& rt_;
};

corvana_binary::Node pong() { return corvana_binary::NodeBuilder("iq").attr("type", "result").attr("t", "1700000000").build(); }

struct KeepaliveLoop : ::testing::Test {
    TestRuntime rt;
    mivo_test_service::LogCapture logs;
    std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>(rt);
    std::shared_ptr<ShutdownSignal> shutdown = std::make_shared<ShutdownSignal>();
    bool ended = false;

    void start(std::uint64_t generation = 4) {
        auto task = [](KeepaliveLoop* self, std::uint64_t gen) -> Task<void> {
            co_await run(self->link, self->shutdown, gen);
            self->ended = true;
        };
        rt.spawn_detached(task(this, generation));
        rt.run_until_idle();
    }
};

TEST_F(KeepaliveLoop, AFiredSignalEndsItBeforeTheFirstSleep) {
    shutdown->fire();
    start();
    EXPECT_TRUE(ended);
    EXPECT_EQ(rt.elapsed(), 0ns);
    EXPECT_TRUE(link->pings.empty());
    EXPECT_EQ(logs.count(Level::Debug, "Shutdown signaled, exiting keepalive loop."), 1u);
}

TEST_F(KeepaliveLoop, ASignalDuringTheSleepEndsItThere) {
    start();
    rt.advance(5s);
    shutdown->fire();
    rt.run_until_idle();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(link->pings.empty());
}

TEST_F(KeepaliveLoop, ASilentConnectionIsPingedBetween15And30Seconds) {
    link->replies.push_back(pong());
    start();
    rt.advance(31s);  // a ping at 30 s has its answer 150 ms later
    ASSERT_EQ(link->pings.size(), 1u);
    EXPECT_GE(link->pings[0], 15s);
    EXPECT_LE(link->pings[0], 30s);
    ASSERT_EQ(link->pongs.size(), 1u);
    EXPECT_EQ(link->pongs[0].second, 150);  // the wall-clock round trip
    EXPECT_EQ(logs.count(Level::Debug, "Sending keepalive ping"), 1u);
    EXPECT_EQ(logs.count(Level::Debug, "Received keepalive pong (RTT: 150.00ms)"), 1u);
    EXPECT_FALSE(ended);
}

TEST_F(KeepaliveLoop, ABusyConnectionIsNeverPinged) {
    link->always_active = true;
    start();
    rt.advance(10min);
    EXPECT_TRUE(link->pings.empty());
    EXPECT_GE(link->wakeups, 20u);
}

TEST_F(KeepaliveLoop, ThreeUnansweredPingsForceOneReconnect) {
    start();
    rt.advance(3min);
    EXPECT_EQ(link->pings.size(), 3u);
    EXPECT_EQ(link->reconnects, 1);
    EXPECT_TRUE(ended);
    for (auto count : {"1", "2", "3"}) {
        EXPECT_EQ(logs.count(Level::Warn, std::string("Keepalive timeout, error count: ") + count), 1u);
    }
    EXPECT_EQ(logs.count(Level::Warn, "3 consecutive unanswered pings, forcing reconnect."), 1u);
    EXPECT_EQ(logs.count(Level::Warn, "Keepalive ping failed: Timeout"), 3u);
}

TEST_F(KeepaliveLoop, AnAnsweredPingAfterTwoTimeoutsRestoresTheCount) {
    link->replies = {FakeLink::Silence{}, FakeLink::Silence{}, pong(), FakeLink::Silence{},
                     FakeLink::Silence{}, pong()};
    for (int i = 0; i < 10; ++i) link->replies.push_back(pong());
    start();
    rt.advance(6min);
    EXPECT_GE(link->pings.size(), 6u);
    EXPECT_EQ(link->reconnects, 0);
    EXPECT_EQ(logs.count(Level::Debug, "Keepalive restored after 2 failure(s)."), 2u);
    EXPECT_FALSE(ended);
}

TEST_F(KeepaliveLoop, ErrorAnswersCountAsTransient) {
    IqError server_error{IqError::ServerError{503, "service-unavailable", {}, {}, nullptr}};
    link->replies = {server_error, server_error, server_error};
    start();
    rt.advance(2min);
    EXPECT_EQ(link->reconnects, 1);
    EXPECT_TRUE(ended);
}

TEST_F(KeepaliveLoop, APingOnAClosingConnectionEndsItWithoutAReconnect) {
    link->replies = {IqError{IqError::NotConnected{}}};
    start();
    rt.advance(31s);
    EXPECT_TRUE(ended);
    EXPECT_EQ(link->reconnects, 0);
    EXPECT_EQ(logs.count(Level::Debug, "Keepalive skipped, connection already closing: NotConnected"),
              1u);
    EXPECT_EQ(logs.count(Level::Debug, "Fatal keepalive failure, exiting loop."), 1u);
}

TEST_F(KeepaliveLoop, PendingResponsesSkipThePingWhileTheLinkShowedLifeWithin30Seconds) {
    link->waiters = 2;
    link->inbound_age = 20s;
    start();
    rt.advance(30s);  // one wake-up
    EXPECT_TRUE(link->pings.empty());
    EXPECT_EQ(logs.count(Level::Debug, "Skipping routine ping: responses pending"), 1u);

    link->inbound_age = 31s;
    link->replies = {pong(), pong(), pong()};
    rt.advance(30s);  // one or two wake-ups, each probing
    EXPECT_GE(link->pings.size(), 1u);
    EXPECT_EQ(logs.count(Level::Debug,
                         "Watchdog expired with responses pending; probing before reconnect"),
              link->pings.size());
    EXPECT_EQ(logs.count(Level::Debug, "Skipping routine ping: responses pending"), 1u);
}

TEST_F(KeepaliveLoop, TheWatchdogForcesAReconnectAfterOneTimeout) {
    start();
    rt.advance(14s);
    link->first_unanswered_send = rt.elapsed() - 5s;
    rt.advance(60s);
    EXPECT_EQ(link->pings.size(), 1u);
    EXPECT_EQ(link->reconnects, 1);
    EXPECT_TRUE(ended);
    EXPECT_EQ(logs.count(Level::Warn, "Keepalive timeout, error count: 1"), 1u);
    const auto lines = logs.lines();
    const bool found = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("after first send; pending response waiters: 0; watchdog expired after "
                         "keepalive attempt, forcing reconnect.") != std::string::npos &&
               line.find("No inbound data for ") != std::string::npos;
    });
    EXPECT_TRUE(found);
}

TEST_F(KeepaliveLoop, ClearedConnectedFlagEndsItAtTheNextWakeup) {
    start();
    link->connected = false;
    rt.advance(30s);
    EXPECT_TRUE(ended);
    EXPECT_EQ(logs.count(Level::Debug, "Not connected, exiting keepalive loop."), 1u);
}

TEST_F(KeepaliveLoop, FollowsItsOwnLoginOnceAndEndsOnAnyOtherChange) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> steps;  // generation, login
        bool survives;
        std::string last_line;
    };
    const Case cases[] = {
        {"own login", {{5, 5}}, true, ""},
        {"own login, then teardown", {{5, 5}, {6, 5}}, false,
         "Connection generation moved on (5 -> 6), exiting keepalive loop."},
        {"teardown without login", {{5, std::nullopt}}, false,
         "Connection generation moved on (4 -> 5), exiting keepalive loop."},
        {"a later connection's login", {{6, 6}}, false,
         "Connection generation moved on (4 -> 6), exiting keepalive loop."},
        {"an older login", {{5, 3}}, false,
         "Connection generation moved on (4 -> 5), exiting keepalive loop."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestRuntime runtime;
        mivo_test_service::LogCapture capture;
        auto fake = std::make_shared<FakeLink>(runtime);
        fake->always_active = true;
        auto signal = std::make_shared<ShutdownSignal>();
        bool done = false;
        auto task = [](std::shared_ptr<FakeLink> l, std::shared_ptr<ShutdownSignal> s,
                       bool* flag) -> Task<void> {
            co_await run(l, s, 4);
            *flag = true;
        };
        runtime.spawn_detached(task(fake, signal, &done));
        for (const auto& [generation, login] : c.steps) {
            fake->generation = generation;
            fake->login = login;
            runtime.advance(30s);
        }
        EXPECT_EQ(!done, c.survives);
        if (!c.last_line.empty()) {
            EXPECT_EQ(capture.count(Level::Debug, c.last_line), 1u);
        }
        signal->fire();
        runtime.run_until_idle();
    }
}

TEST_F(KeepaliveLoop, StartsMaintenanceAtWakeups12And163And981) {
    link->always_active = true;
    start();
    rt.advance(8h + 10min);
    ASSERT_GE(link->wakeups, 981u);
    const auto& cleanup = link->started["storage_cleanup"];
    ASSERT_FALSE(cleanup.empty());
    EXPECT_EQ(cleanup[0], 12u);
    EXPECT_EQ(cleanup[1], 24u);
    EXPECT_EQ(link->started["cache_maintenance"], cleanup);
    ASSERT_FALSE(link->started["storage_maintenance"].empty());
    EXPECT_EQ(link->started["storage_maintenance"][0], 163u);
    ASSERT_FALSE(link->started["key_maintenance"].empty());
    EXPECT_EQ(link->started["key_maintenance"][0], 981u);
}

TEST_F(KeepaliveLoop, ATaskThatEndsEarlyStartsNoLaterMaintenance) {
    link->always_active = true;
    start();
    rt.advance(13 * 15s);  // at least 6 wake-ups, fewer than 163
    shutdown->fire();
    rt.run_until_idle();
    ASSERT_TRUE(ended);
    rt.advance(10h);
    EXPECT_TRUE(link->started["storage_maintenance"].empty());
    EXPECT_TRUE(link->started["key_maintenance"].empty());
}

}  // namespace
}  // namespace corvana::keepalive
