// The info-query path against the scripted service: ids, registration, sending, the time limit,
// the shutdown race and the classification of answers, in virtual time.

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvana/client.hpp"
#include "corvana_runtime/timeout.hpp"
#include "service_link_fixture.hpp"

namespace corvana {
namespace {

using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_core::InfoQuery;
using corvana_core::IqError;
using corvana_core::SendError;
using corvana_runtime::Task;
using mivo_test_service::IqAnswer;
using namespace std::chrono_literals;
namespace stanzas = mivo_test_service::stanzas;

InfoQuery ping() {
    return InfoQuery::get("w:p", stanzas::service_jid(), std::nullopt);
}

struct Request : testing::ServiceLink {
    std::size_t sent_with_id(std::string_view id) {
        std::size_t n = 0;
        for (const auto& r : service->received())
            if (r.node.tag.view() == "iq" && r.node.attr_text("id") == id) ++n;
        return n;
    }
};

TEST_F(Request, IdsArePrefixDashCounter) {
    const std::regex prefix(R"(^(\d{1,3})\.(\d{1,3})$)");
    std::smatch parts;
    const std::string& p = client->id_prefix();
    ASSERT_TRUE(std::regex_match(p, parts, prefix)) << p;
    EXPECT_LE(std::stoi(parts[1]), 255);
    EXPECT_LE(std::stoi(parts[2]), 255);
    EXPECT_EQ(client->generate_request_id(), p + "-0");
    EXPECT_EQ(client->generate_request_id(), p + "-1");

    // From several threads at once, every id is different.
    std::mutex mutex;
    std::set<std::string> ids;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            std::vector<std::string> mine;
            for (int i = 0; i < 500; ++i) mine.push_back(client->generate_request_id());
            std::lock_guard lock(mutex);
            ids.insert(mine.begin(), mine.end());
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ids.size(), 2000u);
}

TEST_F(Request, AnAnswerReachesTheCallerAndTheWaiterGoes) {
    connect();
    service->on_iq("w:p", "get", IqAnswer::result({stanzas::element("pong")}));
    auto pending = start(client->send_iq_node(ping()));
    pump();
    ASSERT_TRUE(pending.done());
    ASSERT_TRUE(pending.value()) << pending.value().error().to_string();
    const auto& answer = *pending.value();
    EXPECT_EQ(answer->attr_text("type"), "result");
    EXPECT_NE(answer->child_by_tag("pong"), nullptr);
    auto sent = service->iqs("w:p", "get");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].attr_text("id"), client->id_prefix() + "-0");
    EXPECT_EQ(client->response_waiters().size(), 0u);
    EXPECT_TRUE(service->violations().empty());
}

TEST_F(Request, WhichIdARequestTravelsUnder) {
    connect();
    struct Case {
        const char* name;
        std::optional<std::string> own_id;    // the query's own id
        std::optional<std::string> given_id;  // send_iq's id; none: send_iq_node
        std::string expected;                 // "#" stands for the next generated id
    };
    const Case cases[] = {
        {"a query of its own id keeps it", "mine-1", std::nullopt, "mine-1"},
        {"send_iq gives its id to a query without one", std::nullopt, "given-1", "given-1"},
        {"a query's own id beats the given one", "mine-2", "given-2", "mine-2"},
        {"no id anywhere takes the counter", std::nullopt, std::nullopt, "#"},
    };
    std::uint64_t generated = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto query = ping();
        query.id = c.own_id;
        auto task = c.given_id ? client->send_iq(*c.given_id, std::move(query))
                               : client->send_iq_node(std::move(query));
        auto pending = start(std::move(task));
        pump();
        ASSERT_TRUE(pending.done());
        ASSERT_TRUE(pending.value());
        const std::string expected = c.expected == "#"
                                         ? client->id_prefix() + "-" + std::to_string(generated++)
                                         : c.expected;
        EXPECT_EQ((*pending.value())->attr_text("id"), expected);
        EXPECT_EQ(sent_with_id(expected), 1u);
    }
    // Only the last case took a number from the counter.
    EXPECT_EQ(client->generate_request_id(), client->id_prefix() + "-1");
}

TEST_F(Request, AnswersAreClassified) {
    connect();
    struct Case {
        const char* name;
        IqAnswer answer;
        std::function<void(const IqError&)> check;
    };
    const auto typed_answer = [](std::optional<std::string> type, bool error_child) {
        return IqAnswer::custom([type, error_child](const Node& request) -> std::optional<Node> {
            NodeBuilder b("iq");
            b.attr_string("id", *request.attr_text("id")).attr_jid("from", stanzas::service_jid());
            if (type) b.attr_string("type", *type);
            if (error_child)
                b.child(stanzas::element(
                    "error", {{"code", "429"}, {"text", "rate-overlimit"}, {"backoff", "30"}}));
            return b.build();
        });
    };
    std::vector<Case> cases;
    cases.push_back(
        {"an error answer", IqAnswer::error(404, "item-not-found"), [](const IqError& e) {
             auto* s = std::get_if<IqError::ServerError>(&e.kind);
             ASSERT_NE(s, nullptr) << e.to_string();
             EXPECT_EQ(s->code, 404);
             EXPECT_EQ(s->text, "item-not-found");
             ASSERT_NE(s->response, nullptr);
             EXPECT_EQ(s->response->attr_text("type"), "error");
             EXPECT_EQ(e.to_string(),
                       "received a server error response: code=404, text='item-not-found'");
         }});
    cases.push_back(
        {"an error answer with its back-off", typed_answer("error", true), [](const IqError& e) {
             auto* s = std::get_if<IqError::ServerError>(&e.kind);
             ASSERT_NE(s, nullptr) << e.to_string();
             EXPECT_EQ(s->code, 429);
             EXPECT_EQ(s->backoff, std::optional<std::uint32_t>(30));
         }});
    cases.push_back({"an error answer without an error child", typed_answer("error", false),
                     [](const IqError& e) {
                         auto* s = std::get_if<IqError::ServerError>(&e.kind);
                         ASSERT_NE(s, nullptr) << e.to_string();
                         EXPECT_EQ(s->code, 0);
                         EXPECT_EQ(s->text, "Malformed error response");
                         EXPECT_NE(s->response, nullptr);
                     }});
    cases.push_back({"an answer of another type", typed_answer("get", false), [](const IqError& e) {
                         EXPECT_EQ(e, (IqError{IqError::UnexpectedResponseType{"get"}}));
                         EXPECT_EQ(e.to_string(),
                                   "received unexpected IQ response type: Some(\"get\")");
                     }});
    cases.push_back(
        {"an answer without a type", typed_answer(std::nullopt, false), [](const IqError& e) {
             EXPECT_EQ(e, (IqError{IqError::UnexpectedResponseType{std::nullopt}}));
             EXPECT_EQ(e.to_string(), "received unexpected IQ response type: None");
         }});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        service->clear_iq_rules();
        service->on_iq("w:p", "get", c.answer);
        auto pending = start(client->send_iq_node(ping()));
        pump();
        ASSERT_TRUE(pending.done());
        ASSERT_FALSE(pending.value());
        c.check(pending.value().error());
        EXPECT_EQ(client->response_waiters().size(), 0u);
    }
}

TEST_F(Request, TimeLimitsRunInVirtualTime) {
    connect();
    service->on_iq("w:p", "get", IqAnswer::never());
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> own_limit;
        bool encoded;
        corvana_runtime::Duration expected;
    };
    const Case cases[] = {
        {"no limit of its own waits 75 s", std::nullopt, false, 75s},
        {"a limit of its own is used", 2s, false, 2s},
        {"an encoded stanza always waits 75 s", std::nullopt, true, 75s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto query = ping();
        query.timeout = c.own_limit;
        std::optional<Pending<IqResult>> started;
        if (c.encoded) {
            const std::string id = client->generate_request_id();
            auto node = std::move(query).to_node({client->id_prefix(), nullptr}, id);
            auto frame = client->encode_node_for_send(std::move(node));
            ASSERT_TRUE(frame);
            started.emplace(start(client->send_iq(id, std::move(*frame))));
        } else {
            started.emplace(start(client->send_iq_node(std::move(query))));
        }
        auto& pending = *started;
        pump();
        ASSERT_FALSE(pending.done());
        EXPECT_EQ(client->response_waiters().size(), 1u);
        advance(c.expected - 1ms);
        ASSERT_FALSE(pending.done());
        advance(1ms);
        ASSERT_TRUE(pending.done());
        ASSERT_FALSE(pending.value());
        EXPECT_EQ(pending.value().error(), IqError{IqError::Timeout{}});
        EXPECT_EQ(pending.value().error().to_string(), "IQ request timed out");
        EXPECT_EQ(client->response_waiters().size(), 0u);
    }
    EXPECT_EQ(service->iqs("w:p").size(), 3u);
}

TEST_F(Request, ASecondRequestUnderTheSameIdIsRefused) {
    connect();
    service->on_iq("w:p", "get", IqAnswer::late(1s, IqAnswer::result()));
    auto first_query = ping();
    first_query.id = "dup";
    auto second_query = ping();
    second_query.id = "dup";
    auto first = start(client->send_iq_node(std::move(first_query)));
    pump();
    auto second = start(client->send_iq_node(std::move(second_query)));
    pump();
    ASSERT_TRUE(second.done());
    ASSERT_FALSE(second.value());
    EXPECT_EQ(second.value().error(), (IqError{IqError::DuplicateRequestId{"dup"}}));
    EXPECT_EQ(second.value().error().to_string(), "IQ request ID is already in flight: dup");
    EXPECT_EQ(sent_with_id("dup"), 1u);
    ASSERT_FALSE(first.done());
    advance(1s);
    ASSERT_TRUE(first.done());
    EXPECT_TRUE(first.value());
}

TEST_F(Request, NothingIsSentWithoutARunningConnectedClient) {
    connect();
    struct Case {
        const char* name;
        bool running;
        bool connected;
    };
    const Case cases[] = {
        {"not running", false, true},
        {"not connected", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientTestAccess::set_running(*client, c.running);
        ClientTestAccess::set_connected(*client, c.connected);
        bool after_ran = false;
        bool send_ran = false;
        auto pending = start(client->await_iq_response(
            "refused", 75s,
            [&]() -> Task<std::expected<void, SendError>> {
                send_ran = true;
                co_return std::expected<void, SendError>{};
            },
            [&] { after_ran = true; }));
        pump();
        ASSERT_TRUE(pending.done());
        EXPECT_EQ(pending.value().error(), IqError{IqError::NotConnected{}});
        EXPECT_FALSE(send_ran);
        EXPECT_FALSE(after_ran);
        EXPECT_EQ(client->response_waiters().size(), 0u);
    }
    ClientTestAccess::set_running(*client, false);
    ClientTestAccess::set_connected(*client, true);
    auto pending = start(client->send_iq_node(ping()));
    pump();
    ASSERT_TRUE(pending.done());
    EXPECT_EQ(pending.value().error(), IqError{IqError::NotConnected{}});
    EXPECT_TRUE(service->iqs("w:p").empty());
}

TEST_F(Request, AFailedSendIsMappedAndItsWaiterGoes) {
    connect();
    struct Case {
        const char* name;
        SendError failure;
        std::size_t variant;  // IqError's variant index
    };
    const Case cases[] = {
        {"not connected", SendError{SendError::NotConnected{}}, 1},
        {"socket",
         SendError{SendError::Socket{
             corvana_core::SocketError{corvana_core::SocketError::SocketClosed{}}}},
         2},
        {"not logged in", SendError{SendError::NotLoggedIn{}}, 4},
        {"internal",
         SendError{SendError::Internal{corvana_runtime::AnyError(corvana_runtime::Error("boom"))}},
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool after_ran = false;
        SendError failure = c.failure;
        auto pending = start(client->await_iq_response(
            "fails", 75s,
            [&]() -> Task<std::expected<void, SendError>> { co_return std::unexpected(failure); },
            [&] { after_ran = true; }));
        pump();
        ASSERT_TRUE(pending.done());
        ASSERT_FALSE(pending.value());
        EXPECT_EQ(pending.value().error().kind.index(), c.variant)
            << pending.value().error().to_string();
        EXPECT_FALSE(after_ran);
        EXPECT_EQ(client->response_waiters().size(), 0u);
        if (auto* state = std::get_if<IqError::ClientState>(&pending.value().error().kind)) {
            EXPECT_EQ(*state->error, c.failure);
        }
    }
}

TEST_F(Request, AShutdownEndsTheWaitWithNotConnected) {
    connect();
    service->on_iq("w:p", "get", IqAnswer::never());
    auto pending = start(client->send_iq_node(ping()));
    pump();
    ASSERT_FALSE(pending.done());
    client->signal_connection_shutdown();
    pump();
    ASSERT_TRUE(pending.done());
    EXPECT_EQ(pending.value().error(), IqError{IqError::NotConnected{}});
    EXPECT_EQ(client->response_waiters().size(), 0u);

    // Already fired before the request: the same, at once.
    auto after = start(client->send_iq_node(ping()));
    pump();
    ASSERT_TRUE(after.done());
    EXPECT_EQ(after.value().error(), IqError{IqError::NotConnected{}});
    EXPECT_EQ(client->response_waiters().size(), 0u);
}

TEST_F(Request, ACallerThatStopsWaitingLeavesNoWaiter) {
    connect();
    service->on_iq("w:p", "get", IqAnswer::late(1s, IqAnswer::result()));
    auto pending = start(client->send_iq_node(ping()));
    pump();
    EXPECT_EQ(client->response_waiters().size(), 1u);
    pending.handle.abort();
    pump();
    EXPECT_FALSE(pending.done());
    EXPECT_EQ(client->response_waiters().size(), 0u);
    // The late answer finds no waiter and goes to the routes instead; nothing breaks.
    advance(1s);
    EXPECT_EQ(client->response_waiters().size(), 0u);
}

TEST_F(Request, AnAnswerArrivingWithTheLimitWins) {
    connect();
    // The router's side done by hand in the very turn the limit ends.
    auto deliver = [](std::shared_ptr<Client> c, corvana_runtime::Runtime& rt) -> Task<void> {
        co_await rt.sleep(2s);
        auto waiter = c->response_waiters().take("tie");
        if (!waiter) co_return;
        auto& response = std::get<ResponseWaiter::Response>(waiter->kind);
        (void)response.sender.set_value(std::make_shared<const Node>(
            NodeBuilder("iq").attr("id", "tie").attr("type", "result").build()));
    };
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        auto pending = start(
            client->await_iq_response("tie", 2s, []() -> Task<std::expected<void, SendError>> {
                co_return std::expected<void, SendError>{};
            }));
        auto delivery = deliver(client, runtime);
        runtime.spawn_detached(std::move(delivery));
        pump();
        advance(2s);
        ASSERT_TRUE(pending.done());
        EXPECT_TRUE(pending.value()) << pending.value().error().to_string();
    }
}

// A typed request whose reader wants a <pong> child.
struct PongSpec {
    InfoQuery build_iq() const { return ping(); }
    std::expected<std::string, corvana_runtime::Error> parse_response(const Node& answer) const {
        const Node* pong = answer.child_by_tag("pong");
        if (!pong) return std::unexpected(corvana_runtime::Error("missing <pong>"));
        return pong->attr_text("v").value_or("");
    }
};

TEST_F(Request, TypedRequestsReadTheirAnswer) {
    connect();
    service->on_iq("w:p", "get", IqAnswer::result({stanzas::element("pong", {{"v", "7"}})}));
    auto ok = start(client->execute_iq(PongSpec{}));
    pump();
    ASSERT_TRUE(ok.done());
    ASSERT_TRUE(ok.value());
    EXPECT_EQ(*ok.value(), "7");
    EXPECT_EQ(service->iqs("w:p")[0].attr_text("id"), client->id_prefix() + "-0");

    service->clear_iq_rules();
    service->on_iq("w:p", "get", IqAnswer::result());
    auto bad = start(client->execute_iq(PongSpec{}));
    pump();
    ASSERT_TRUE(bad.done());
    ASSERT_FALSE(bad.value());
    const IqError& error = bad.value().error();
    ASSERT_TRUE(std::holds_alternative<IqError::ParseError>(error.kind));
    EXPECT_EQ(error.to_string(), "failed to parse IQ response");
    ASSERT_TRUE(error.source());
    EXPECT_EQ(error.source()->to_string(), "missing <pong>");
}

TEST(RuntimeTimeout, OperationSleepAndSignal) {
    corvana_runtime::TestRuntime runtime;
    using corvana_runtime::runtime::RaceOutcome;
    auto quick = [](corvana_runtime::Runtime& rt) -> Task<int> {
        co_await rt.sleep(1s);
        co_return 7;
    };
    auto ok = runtime.block_on(corvana_runtime::runtime::timeout(runtime, 2s, quick(runtime)));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 7);
    auto late = runtime.block_on(corvana_runtime::runtime::timeout(runtime, 500ms, quick(runtime)));
    EXPECT_FALSE(late);

    corvana_runtime::Notify event;
    std::atomic<bool> fired{false};
    const auto start_elapsed = runtime.elapsed();
    EXPECT_EQ(
        runtime.block_on(corvana_runtime::runtime::race_with_signal(runtime, 3s, nullptr, fired)),
        RaceOutcome::Elapsed);
    EXPECT_EQ(runtime.elapsed() - start_elapsed, 3s);
    fired = true;
    corvana_runtime::Notify::Waiter listener(event);
    EXPECT_EQ(
        runtime.block_on(corvana_runtime::runtime::race_with_signal(runtime, 3s, &listener, fired)),
        RaceOutcome::Completed);
}

}  // namespace
}  // namespace corvana
