#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "corvana_runtime/channel.hpp"
#include "corvana_runtime/oneshot.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "corvana_runtime/watch.hpp"

namespace corvana_runtime {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

TEST(Channel, TryVariantsReportFullEmptyAndClosed) {
    auto [tx, rx] = Channel<int>::make(2);
    EXPECT_EQ(rx.try_receive().error(), ChannelError::Empty);
    EXPECT_TRUE(tx.try_send(1).has_value());
    EXPECT_TRUE(tx.try_send(2).has_value());
    auto full = tx.try_send(3);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().error, ChannelError::Full);
    EXPECT_EQ(full.error().value, 3);  // handed back

    EXPECT_EQ(rx.try_receive(), 1);
    tx.close();
    auto closed = tx.try_send(4);
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().error, ChannelError::Closed);
    // What was queued before closing is still delivered, then the end.
    EXPECT_EQ(rx.try_receive(), 2);
    EXPECT_EQ(rx.try_receive().error(), ChannelError::Closed);
    EXPECT_EQ(fmt::format("{}", ChannelError::Closed), "channel closed");
}

TEST(Channel, SendWaitsWhileFullAndSendersGoInArrivalOrder) {
    TestRuntime rt;
    auto [tx, rx] = Channel<std::string>::make(1);
    std::vector<std::string> sent;
    auto send = [&](std::string value) -> Task<void> {
        auto outcome = co_await tx.send(value);
        EXPECT_TRUE(outcome.has_value());
        sent.push_back(value);
    };
    for (const char* value : {"a", "b", "c"}) rt.spawn_detached(send(value));
    rt.run_until_idle();
    EXPECT_EQ(sent, (std::vector<std::string>{"a"}));
    EXPECT_EQ(tx.try_send("late").error().error, ChannelError::Full);  // no jumping the queue

    std::vector<std::string> received;
    auto receive_all = [&]() -> Task<void> {
        for (;;) {
            auto value = co_await rx.receive();
            if (!value) co_return;
            received.push_back(*value);
        }
    };
    rt.spawn_detached(receive_all());
    rt.run_until_idle();
    EXPECT_EQ(sent, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(received, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Channel, ClosingEndsReceiversAfterTheLastValueAndFailsWaitingSenders) {
    struct Case {
        const char* name;
        int how;  // 0: close(), 1: last sender dropped
    };
    const Case cases[] = {{"closed", 0}, {"last sender dropped", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestRuntime rt;
        auto [tx, rx] = Channel<int>::make(1);
        std::optional<Channel<int>::Sender> sender(std::move(tx));
        std::vector<int> received;
        std::optional<ChannelError> end;
        auto receive_all = [&]() -> Task<void> {
            for (;;) {
                auto value = co_await rx.receive();
                if (!value) {
                    end = value.error();
                    co_return;
                }
                received.push_back(*value);
            }
        };
        ASSERT_TRUE(sender->try_send(1).has_value());
        if (c.how == 0) {
            sender->close();
        } else {
            sender.reset();
        }
        rt.spawn_detached(receive_all());
        rt.run_until_idle();
        EXPECT_EQ(received, (std::vector<int>{1}));
        EXPECT_EQ(end, ChannelError::Closed);
    }

    // A sender waiting for room fails with its value handed back once the channel closes.
    TestRuntime rt;
    auto [tx, rx] = Channel<int>::make(1);
    ASSERT_TRUE(tx.try_send(1).has_value());
    std::optional<int> returned;
    auto send = [&]() -> Task<void> {
        auto outcome = co_await tx.send(2);
        if (!outcome) returned = outcome.error().value;
    };
    rt.spawn_detached(send());
    rt.run_until_idle();
    rx.close();
    rt.run_until_idle();
    EXPECT_EQ(returned, 2);
}

TEST(Channel, LastReceiverGoneClosesForSenders) {
    auto [tx, rx] = Channel<int>::make(4);
    { auto drop = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_EQ(tx.try_send(1).error().error, ChannelError::Closed);
}

TEST(Channel, CancelledReceiveLosesNoValue) {
    TestRuntime rt;
    auto [tx, rx] = Channel<int>::make(4);
    std::vector<std::string> log;
    auto select = [&]() -> Task<void> {
        auto outcome = co_await (rt.sleep(1s) || rx.receive());
        if (outcome.index() == 0) {
            log.push_back("timeout");
        } else {
            log.push_back("value " + std::to_string(*std::get<1>(outcome)));
        }
    };
    // The value arrives in the very instant the receive gives up.
    auto late_send = [&]() -> Task<void> {
        co_await rt.sleep(1s);
        co_await tx.send(7);
    };
    rt.spawn_detached(late_send());
    rt.spawn_detached(select());
    rt.advance(1s);
    rt.spawn_detached(select());
    rt.run_until_idle();
    ASSERT_EQ(log.size(), 2u);
    // Whichever way the first race went, the value was received exactly once.
    const bool first_got_it = log[0] == "value 7";
    EXPECT_EQ(log[first_got_it ? 1 : 0], first_got_it ? "timeout" : "timeout");
    EXPECT_EQ(log[first_got_it ? 0 : 1], "value 7");
}

TEST(Channel, CancelledSenderLeavesTheQueueUnsent) {
    TestRuntime rt;
    auto [tx, rx] = Channel<int>::make(1);
    ASSERT_TRUE(tx.try_send(1).has_value());
    auto impatient = [&]() -> Task<void> { co_await (rt.sleep(1s) || tx.send(2)); };
    auto patient = [&]() -> Task<void> { co_await tx.send(3); };
    rt.spawn_detached(impatient());
    rt.spawn_detached(patient());
    rt.advance(1s);
    EXPECT_EQ(rx.try_receive(), 1);
    rt.run_until_idle();
    EXPECT_EQ(rx.try_receive(), 3);
    EXPECT_EQ(rx.try_receive().error(), ChannelError::Empty);
}

TEST(Channel, ReceiversShareTheValues) {
    TestRuntime rt;
    auto [tx, rx] = Channel<int>::make(8);
    auto rx2 = rx;
    std::vector<int> got;
    auto take = [&](Channel<int>::Receiver r) -> Task<void> {
        for (;;) {
            auto value = co_await r.receive();
            if (!value) co_return;
            got.push_back(*value);
        }
    };
    rt.spawn_detached(take(rx));
    rt.spawn_detached(take(rx2));
    rt.run_until_idle();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(tx.try_send(i).has_value());
    tx.close();
    rt.run_until_idle();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(OneShot, DeliversTheValueOrClosed) {
    struct Case {
        const char* name;
        bool set_before_wait;
        bool set;  // else the sender is dropped without a value
    };
    const Case cases[] = {
        {"value set before the receive", true, true},
        {"value set while waiting", false, true},
        {"sender dropped", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestRuntime rt;
        auto [tx, rx] = OneShot<std::unique_ptr<int>>::make();
        std::optional<OneShot<std::unique_ptr<int>>::Sender> sender(std::move(tx));
        auto finish = [&] {
            if (c.set) {
                EXPECT_TRUE(sender->set_value(std::make_unique<int>(5)).has_value());
            } else {
                sender.reset();
            }
        };
        if (c.set_before_wait) finish();
        std::optional<std::expected<std::unique_ptr<int>, ChannelError>> outcome;
        auto receive = [&]() -> Task<void> { outcome = co_await rx.receive(); };
        rt.spawn_detached(receive());
        rt.run_until_idle();
        if (!c.set_before_wait) {
            EXPECT_FALSE(outcome.has_value());
            finish();
            rt.run_until_idle();
        }
        ASSERT_TRUE(outcome.has_value());
        if (c.set) {
            ASSERT_TRUE(outcome->has_value());
            EXPECT_EQ(*outcome->value(), 5);
        } else {
            EXPECT_EQ(outcome->error(), ChannelError::Closed);
        }
    }
}

TEST(OneShot, TryReceiveAndSendingToNobody) {
    auto [tx, rx] = OneShot<int>::make();
    EXPECT_EQ(rx.try_receive().error(), ChannelError::Empty);
    EXPECT_FALSE(tx.is_closed());
    EXPECT_TRUE(tx.set_value(1).has_value());
    EXPECT_EQ(tx.set_value(2).error(), ChannelError::Closed);  // only the first counts
    EXPECT_EQ(rx.try_receive(), 1);
    EXPECT_EQ(rx.try_receive().error(), ChannelError::Closed);

    auto [tx2, rx2] = OneShot<int>::make();
    { auto drop = std::move(rx2); }
    EXPECT_TRUE(tx2.is_closed());
    EXPECT_EQ(tx2.set_value(1).error(), ChannelError::Closed);
}

TEST(Watch, ReceiverSeesTheLatestValueOnce) {
    TestRuntime rt;
    auto [tx, rx] = Watch<int>::make(0);
    EXPECT_EQ(rx.has_changed(), false);
    tx.send(1);
    tx.send(2);
    tx.send(3);
    EXPECT_EQ(rx.has_changed(), true);
    std::vector<int> seen;
    auto observe = [&]() -> Task<void> {
        for (;;) {
            const auto changed = co_await rx.changed();
            if (!changed) co_return;
            seen.push_back(rx.borrow());
        }
    };
    rt.spawn_detached(observe());
    rt.run_until_idle();
    EXPECT_EQ(seen, (std::vector<int>{3}));  // the three sends coalesced
    tx.send(4);
    rt.run_until_idle();
    EXPECT_EQ(seen, (std::vector<int>{3, 4}));
}

TEST(Watch, EveryReceiverWakesAndSenderGoneIsReported) {
    TestRuntime rt;
    auto [tx, rx] = Watch<std::string>::make("initial");
    std::optional<Watch<std::string>::Sender> sender(std::move(tx));
    auto late = sender->subscribe();
    EXPECT_EQ(sender->receiver_count(), 2u);
    std::vector<std::string> log;
    auto observe = [&](Watch<std::string>::Receiver* r, std::string name) -> Task<void> {
        for (;;) {
            auto changed = co_await r->changed();
            if (!changed) {
                log.push_back(name + " closed");
                co_return;
            }
            log.push_back(name + " " + r->borrow_and_update());
        }
    };
    rt.spawn_detached(observe(&rx, "a"));
    rt.spawn_detached(observe(&late, "b"));
    rt.run_until_idle();
    sender->send("next");
    rt.run_until_idle();
    EXPECT_EQ(log, (std::vector<std::string>{"a next", "b next"}));
    sender.reset();
    rt.run_until_idle();
    EXPECT_EQ(log, (std::vector<std::string>{"a next", "b next", "a closed", "b closed"}));
    EXPECT_EQ(rx.has_changed().error(), ChannelError::Closed);
    EXPECT_EQ(rx.borrow(), "next");  // the last value stays readable
}

TEST(Watch, SenderKnowsWhenNoReceiverIsLeft) {
    auto [tx, rx] = Watch<bool>::make(false);
    EXPECT_FALSE(tx.is_closed());
    { auto drop = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    tx.send(true);  // still allowed; nobody sees it
    EXPECT_TRUE(tx.borrow());
}

}  // namespace
}  // namespace corvana_runtime
