#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvana/client.hpp"
#include "corvana_core/events/client_event.hpp"
#include "corvana_core/events/event_bus.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "wire_fixture.hpp"

namespace corvana {
namespace {

using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_runtime::Task;
using corvana_runtime::log::Level;
using mivo_test_service::LogCapture;
using testing::WireFixture;

// The counts of the offline-sync completions the client announced.
class RecordingCompletion final : public corvana_core::EventHandler {
public:
    void handle(corvana_core::SharedEvent event) override {
        if (const auto* done = std::get_if<corvana_core::event::OfflineSyncCompleted>(&event->payload))
            completions.push_back(done->count);
    }
    corvana_core::KindMask interest() const override { return corvana_core::KindMask::all(); }
    std::vector<std::int32_t> completions;
};

struct ResumeTest : WireFixture {
    std::shared_ptr<RecordingCompletion> registry = std::make_shared<RecordingCompletion>();

    ResumeTest() {
        client->event_bus()->subscribe(corvana_core::KindMask::all(), registry);
        client->set_stanza_routes(std::make_shared<testing::TakingRoutes>());
        connect();
    }
    // What an "offline_preview" announces; the "ib" handler, not this test, would start the resume.
    void announce(std::uint64_t count) { client->offline_sync_tracker().announce(count, {}); }

    std::vector<std::string> batch_requests() {
        std::vector<std::string> out;
        for (const auto& node : written()) {
            const Node* batch = node.child_by_tag("offline_batch");
            out.push_back(batch ? batch->attr_text("count").value_or("?") : node.tag.str());
        }
        return out;
    }
    void start(std::uint64_t total) {
        runtime.spawn_detached(client->offline_resume_start(client->connection_generation(), total));
        runtime.run_until_idle();
    }
    void offline_stanza(int i) {
        dispatch(NodeBuilder("notification").attr_string("id", std::to_string(i)).attr("offline", "1").build());
    }
};

TEST_F(ResumeTest, BatchesAreRequestedOneContinuationAtATime) {
    LogCapture log;
    announce(450);
    start(450);
    EXPECT_EQ(log.count(Level::Info, "Resume armed: total=450, requesting first batch of 200"), 1u);
    EXPECT_EQ(batch_requests(), std::vector<std::string>{"200"});

    offline_stanza(1);
    offline_stanza(2);  // the continuation of the first is still pending: no second one
    EXPECT_TRUE(batch_requests().empty());
    runtime.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(batch_requests(), std::vector<std::string>{"200"});
    EXPECT_EQ(log.count(Level::Debug, "Continuation batch (count=200)"), 1u);

    offline_stanza(3);  // re-armed once the request was sent
    runtime.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(batch_requests(), std::vector<std::string>{"200"});
}

TEST_F(ResumeTest, TheLastExpectedStanzaStartsNoContinuation) {
    announce(1);
    start(1);
    batch_requests();
    offline_stanza(1);
    runtime.advance(std::chrono::milliseconds(200));
    EXPECT_TRUE(batch_requests().empty());
    EXPECT_EQ(client->offline_resume().progress.load(), 1u);
}

TEST_F(ResumeTest, AContinuationAfterAReconnectionSendsNothing) {
    announce(9);
    start(9);
    batch_requests();
    offline_stanza(1);
    ClientTestAccess::advance_generation(*client);
    runtime.advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(batch_requests().empty());
    EXPECT_FALSE(client->offline_resume().armed.load());
}

TEST_F(ResumeTest, AFailedRequestIsLoggedAndReArms) {
    LogCapture log;
    announce(9);
    start(9);
    batch_requests();
    disconnect();
    offline_stanza(1);
    runtime.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(log.count(Level::Warn, "Failed to send <ib><offline_batch count=200>: client is not connected"), 1u);
    EXPECT_TRUE(client->offline_resume().armed.load());
}

TEST_F(ResumeTest, TheWatchdogCompletesASilentResumeOnce) {
    LogCapture log;
    announce(50);
    start(50);
    // Stanzas keep coming within each interval: nothing happens.
    for (int i = 0; i < 3; ++i) {
        runtime.advance(std::chrono::seconds(59));
        offline_stanza(i);
    }
    runtime.advance(std::chrono::seconds(1));
    EXPECT_TRUE(registry->completions.empty());

    // The check at 180 s still saw the third stanza; the one at 240 s sees nothing new.
    runtime.advance(std::chrono::seconds(62));
    ASSERT_EQ(registry->completions.size(), 1u);
    EXPECT_EQ(client->offline_sync_completion_marker(), client->connection_generation() + 1);
    EXPECT_EQ(registry->completions[0], 3);
    EXPECT_EQ(log.count(Level::Warn, "No offline stanza for 60s; completing the resume by timeout at 3 item(s)"), 1u);
    runtime.advance(std::chrono::seconds(120));
    EXPECT_EQ(registry->completions.size(), 1u);

    // A late offline stanza is handled live: it asks for no further batch.
    batch_requests();
    client->offline_sync_tracker().announce(5, {});
    offline_stanza(9);
    runtime.advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(batch_requests().empty());
}

TEST_F(ResumeTest, TheWatchdogEndsWithTheConnection) {
    announce(50);
    start(50);
    client->signal_connection_shutdown();
    runtime.advance(std::chrono::seconds(120));
    EXPECT_TRUE(registry->completions.empty());
}

}  // namespace
}  // namespace corvana
