#include "corvana/handlers/message_intake.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "corvana_runtime/test_runtime.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace {

using namespace std::chrono_literals;
using corvana::ChatQueueChannel;
using corvana::MessageIntake;
using corvana::SharedLock;
using corvana_binary::Jid;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_runtime::Task;
using corvana_runtime::TestRuntime;
using Level = corvana_runtime::log::Level;

std::shared_ptr<const Node> stanza(std::string_view from, std::string_view id,
                                   std::string_view takes_seconds = "0") {
    auto b = NodeBuilder("message");
    if (!from.empty()) b.attr("from", from);
    b.attr("id", id).attr("takes", takes_seconds);
    return std::make_shared<const Node>(b.build());
}

// Chat workers on the test runtime that record what they process, when.
class MessageIntakeTest : public ::testing::Test {
  protected:
    TestRuntime rt;
    mivo_test_service::LogCapture logs;
    std::uint64_t generation = 1;
    std::vector<std::string> processed;  // "id@second"
    int workers_started = 0;
    bool refuse = false;  // spawn queues whose worker is already gone

    MessageIntake intake{100, [this](const Jid&, SharedLock, SharedLock worker_lock) {
                             ++workers_started;
                             auto [sender, receiver] = corvana::make_chat_queue();
                             if (refuse) {
                                 receiver.close();
                                 return sender;
                             }
                             corvana::ChatWorker worker{rt,
                                                        std::move(receiver),
                                                        worker_lock,
                                                        generation,
                                                        [this] { return generation; },
                                                        [this](auto node) { return process(node); }};
                             worker.clock = rt.time_provider();
                             rt.spawn_detached(corvana::run_chat_worker(std::move(worker)));
                             return sender;
                         }};

    Task<void> process(std::shared_ptr<const Node> node) {
        const auto takes = std::stoi(*node->attr_text("takes"));
        if (takes > 0) co_await rt.sleep(std::chrono::seconds(takes));
        processed.push_back(
            *node->attr_text("id") + "@" +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(rt.elapsed()).count()));
    }

    bool hand(std::shared_ptr<const Node> node, bool& failed) {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        const bool result = rt.block_on(intake.handle_message_stanza(std::move(node), flag));
        failed = flag->load();
        return result;
    }
    bool hand(std::shared_ptr<const Node> node) {
        bool failed = false;
        const bool result = hand(std::move(node), failed);
        EXPECT_FALSE(failed);
        return result;
    }
};

TEST_F(MessageIntakeTest, DevicesOfOneContactShareAQueue) {
    EXPECT_TRUE(hand(stanza("1234:3@pn.ruvevidu.net", "a", "5")));
    EXPECT_TRUE(hand(stanza("1234@pn.ruvevidu.net", "b")));
    rt.advance(5s);
    EXPECT_EQ(processed, (std::vector<std::string>{"a@5", "b@5"}));
    EXPECT_EQ(workers_started, 1);
    EXPECT_EQ(intake.queues().size(), 1u);
}

TEST_F(MessageIntakeTest, ChatsRunInParallelEachInOrder) {
    hand(stanza("1@pn.ruvevidu.net", "slow", "10"));
    hand(stanza("1@pn.ruvevidu.net", "after-slow"));
    hand(stanza("2@pn.ruvevidu.net", "other", "1"));
    hand(stanza("120363000000000001@group.ruvevidu.net", "group"));
    rt.advance(10s);
    EXPECT_EQ(processed,
              (std::vector<std::string>{"group@0", "other@1", "slow@10", "after-slow@10"}));
    EXPECT_EQ(workers_started, 3);
}

TEST_F(MessageIntakeTest, IdleQueueIsReplacedReusingItsLocks) {
    hand(stanza("1@pn.ruvevidu.net", "a", "1"));
    rt.advance(1s);
    auto first = intake.queues().get(Jid::parse("1@pn.ruvevidu.net").value());
    ASSERT_TRUE(first);
    rt.advance(60s);  // idle: the worker closed its queue and ended
    EXPECT_TRUE(first->sender->is_closed());

    hand(stanza("1@pn.ruvevidu.net", "b"));
    rt.run_until_idle();
    EXPECT_EQ(processed, (std::vector<std::string>{"a@1", "b@61"}));
    EXPECT_EQ(workers_started, 2);
    auto second = intake.queues().get(Jid::parse("1@pn.ruvevidu.net").value());
    ASSERT_TRUE(second);
    EXPECT_NE(second->sender, first->sender);
    EXPECT_EQ(second->enqueue_lock, first->enqueue_lock);
    EXPECT_EQ(second->worker_lock, first->worker_lock);
}

TEST_F(MessageIntakeTest, StanzaWithoutUsableFromIsRefused) {
    for (std::string_view from : {std::string_view(""), std::string_view("@@not an address")}) {
        SCOPED_TRACE(from);
        bool failed = false;
        EXPECT_FALSE(hand(stanza(from, "x"), failed));
        EXPECT_FALSE(failed);
    }
    EXPECT_EQ(logs.count(Level::Warn, "Message stanza missing required 'from' attribute"), 2u);
    EXPECT_EQ(workers_started, 0);
}

TEST_F(MessageIntakeTest, UnqueueableStanzaSetsTheFlag) {
    refuse = true;
    bool failed = false;
    EXPECT_TRUE(hand(stanza("1@pn.ruvevidu.net", "x"), failed));
    EXPECT_TRUE(failed);
    EXPECT_EQ(workers_started, 2);  // the dead queue was replaced once
    EXPECT_EQ(logs.count(Level::Warn, "Failed to enqueue message for processing: channel closed"),
              1u);
}

TEST_F(MessageIntakeTest, NewConnectionDropsWhatIsQueued) {
    hand(stanza("1@pn.ruvevidu.net", "a", "2"));
    hand(stanza("1@pn.ruvevidu.net", "b"));
    hand(stanza("1@pn.ruvevidu.net", "c"));
    rt.run_until_idle();
    ++generation;
    rt.advance(2s);
    EXPECT_EQ(processed, std::vector<std::string>{"a@2"});
    EXPECT_EQ(logs.count(Level::Debug,
                         "Stale worker exiting; remaining messages will be redelivered by server"),
              1u);
    // Nothing is in flight any more: the chat's queue may go.
    auto queue = intake.queues().get(Jid::parse("1@pn.ruvevidu.net").value());
    ASSERT_TRUE(queue);
    EXPECT_TRUE(queue->sender->is_closed());
    EXPECT_EQ(queue->enqueue_lock.use_count(), 2);  // the cache's copy and this one
}

TEST_F(MessageIntakeTest, SlowStanzaIsReported) {
    hand(stanza("1@pn.ruvevidu.net", "quick", "20"));
    hand(stanza("1@pn.ruvevidu.net", "slow", "21"));
    rt.advance(41s);
    EXPECT_EQ(processed, (std::vector<std::string>{"quick@20", "slow@41"}));
    EXPECT_EQ(logs.count(Level::Warn, "Message processing took 21.0s (MAX_MESSAGE_DELAY is 20s)"),
              1u);
    EXPECT_EQ(logs.records().size(), 1u);
}

}  // namespace
