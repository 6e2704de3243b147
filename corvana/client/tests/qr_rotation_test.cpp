#include "corvana/pair/qr_rotation.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_fixture.hpp"
#include "corvana/client.hpp"
#include "corvana_core/events/event_bus.hpp"
#include "corvana_core/pair/qr_code.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace corvana::pair {
namespace {

using namespace std::chrono_literals;
using corvana_core::ClientEvent;
using corvana_core::EventKind;
using corvana_runtime::Task;
using corvana_runtime::TestRuntime;
using Level = corvana_runtime::log::Level;
using Nanos = std::chrono::nanoseconds;

// Keeps every event the client reports.
struct EventLog final : corvana_core::EventHandler {
    struct Seen {
        Nanos at;
        ClientEvent event;
    };
    explicit EventLog(TestRuntime& rt) : rt(rt) {}
    void handle(corvana_core::SharedEvent event) override { seen.push_back({rt.elapsed(), *event}); }
    corvana_core::KindMask interest() const override { return corvana_core::KindMask::all(); }

    std::vector<const corvana_core::event::PairingQrCode*> codes() const {
        std::vector<const corvana_core::event::PairingQrCode*> out;
        for (const auto& s : seen) {
            if (auto* code = std::get_if<corvana_core::event::PairingQrCode>(&s.event.payload)) {
                out.push_back(code);
            }
        }
        return out;
    }
    const corvana_core::event::PairingQrExpired* expired() const {
        for (const auto& s : seen) {
            if (auto* e = std::get_if<corvana_core::event::PairingQrExpired>(&s.event.payload)) return e;
        }
        return nullptr;
    }

    TestRuntime& rt;
    std::vector<Seen> seen;
};

struct QrRotation : ::testing::Test {
    TestRuntime rt;
    mivo_test_service::LogCapture logs;
    testing::TestClient made = testing::make_test_client(rt);
    std::shared_ptr<EventLog> events = std::make_shared<EventLog>(rt);
    std::optional<PairingSignal::Sender> stop_sender, reemit_sender;
    bool ended = false;

    QrRotation() {
        corvana_runtime::time::install(rt.time_provider());
        made.client->event_bus()->subscribe(corvana_core::KindMask::all(), events);
    }
    ~QrRotation() override { corvana_runtime::time::install(nullptr); }

    void start(std::vector<std::string> refs) {
        auto [stop_tx, stop_rx] = PairingSignal::make(1);
        auto [again_tx, again_rx] = PairingSignal::make(1);
        stop_sender.emplace(std::move(stop_tx));
        reemit_sender.emplace(std::move(again_tx));
        auto task = [](QrRotation* self, Task<void> rotation) -> Task<void> {
            co_await std::move(rotation);
            self->ended = true;
        };
        rt.spawn_detached(task(this, qr_rotation_task(made.client, std::move(refs), std::move(stop_rx),
                                                      std::move(again_rx))));
        rt.run_until_idle();
    }
    void signal(std::optional<PairingSignal::Sender>& sender) {
        auto send = [](PairingSignal::Sender& s) -> Task<void> { (void)co_await s.send({}); };
        rt.spawn_detached(send(*sender));
        rt.run_until_idle();
    }
    bool connection_ended() const { return made.client->connection_shutdown_signal()->has_fired(); }
};

TEST_F(QrRotation, ThreeRefsGiveThreeCodesThenTheExpiryAndTheConnectionEnds) {
    start({"ref-1", "ref-2", "ref-3"});
    rt.advance(2min);
    const auto codes = events->codes();
    ASSERT_EQ(codes.size(), 3u);
    EXPECT_EQ(codes[0]->time_left, 60s);
    EXPECT_EQ(codes[1]->time_left, 20s);
    EXPECT_EQ(codes[2]->time_left, 20s);
    EXPECT_EQ(codes[0]->code.substr(0, 6), "ref-1,");
    EXPECT_EQ(codes[2]->code.substr(0, 6), "ref-3,");
    EXPECT_EQ(events->seen[1].at, 60s);
    EXPECT_EQ(events->seen[2].at, 80s);
    ASSERT_NE(events->expired(), nullptr);
    EXPECT_TRUE(events->expired()->disconnecting);
    EXPECT_EQ(events->seen.back().at, 100s);
    EXPECT_EQ(logs.count(Level::Info,
                         "All QR codes for this session have expired(pair-code flow outstanding: false)."),
              1u);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(connection_ended());
    // Only the connection ends: the client may run and pair again.
    EXPECT_FALSE(made.client->client_shutdown_signal()->has_fired());
}

TEST_F(QrRotation, ARefShowsTheDeviceKeysAndItsPlatform) {
    start({"2@abc"});
    const auto device = made.persistence->device();
    namespace qr = corvana_core::pair;
    const std::string expected = "2@abc," + qr::base64_encode(device->noise_key.public_key.bytes()) +
                                 "," + qr::base64_encode(device->identity_key.public_key.bytes()) + "," +
                                 qr::base64_encode(device->adv_secret_key) + ",9";
    ASSERT_EQ(events->codes().size(), 1u);
    EXPECT_EQ(events->codes()[0]->code, expected);
    stop_sender.reset();
    rt.run_until_idle();
}

TEST_F(QrRotation, AReemitShowsTheSameCodeWithTheTimeLeft) {
    start({"ref-1", "ref-2"});
    rt.advance(15s);
    signal(reemit_sender);
    rt.advance(50s);
    const auto codes = events->codes();
    ASSERT_EQ(codes.size(), 3u);
    EXPECT_EQ(codes[1]->code, codes[0]->code);
    EXPECT_EQ(codes[1]->time_left, 45s);
    EXPECT_EQ(events->seen[1].at, 15s);
    EXPECT_EQ(events->seen[2].at, 60s);  // the next ref still comes 60 s after the first start
    EXPECT_EQ(codes[2]->code.substr(0, 6), "ref-2,");
}

TEST_F(QrRotation, AClosedReemitChannelAsksOnceAndIsThenIgnored) {
    start({"ref-1", "ref-2"});
    rt.advance(10s);
    reemit_sender.reset();
    rt.run_until_idle();
    rt.advance(2min);
    EXPECT_EQ(events->codes().size(), 3u);  // ref-1 twice, ref-2 once
    EXPECT_TRUE(ended);
}

TEST_F(QrRotation, AStopEndsItAtOnceWithoutEndingTheConnection) {
    start({"ref-1", "ref-2"});
    rt.advance(70s);
    signal(stop_sender);
    EXPECT_TRUE(ended);
    EXPECT_EQ(events->codes().size(), 2u);
    EXPECT_EQ(events->expired(), nullptr);
    EXPECT_FALSE(connection_ended());
    EXPECT_EQ(logs.count(Level::Info, "Pairing complete. Stopping QR code rotation."), 1u);
}

TEST_F(QrRotation, ADroppedStopSenderAlsoMeansPairingIsComplete) {
    start({"ref-1"});
    rt.advance(5s);
    stop_sender.reset();
    rt.run_until_idle();
    EXPECT_TRUE(ended);
    EXPECT_EQ(events->expired(), nullptr);
    EXPECT_FALSE(connection_ended());
    EXPECT_EQ(logs.count(Level::Info, "Pairing complete. Stopping QR code rotation."), 1u);
}

TEST_F(QrRotation, NoRefsExpireAtOnce) {
    start({});
    EXPECT_TRUE(ended);
    EXPECT_TRUE(events->codes().empty());
    ASSERT_NE(events->expired(), nullptr);
    EXPECT_TRUE(events->expired()->disconnecting);
    EXPECT_TRUE(connection_ended());
}

TEST_F(QrRotation, AnOutstandingPairingCodeKeepsTheConnection) {
    const auto now = std::chrono::duration_cast<Nanos>(rt.time_provider()->now().time_since_epoch());
    {
        auto& slot = *made.client->pair_code_state();
        slot.state.value = PairCodeState::Requesting{static_cast<std::uint64_t>((now + 10min).count()), 1};
    }
    start({"ref-1"});
    rt.advance(61s);
    ASSERT_NE(events->expired(), nullptr);
    EXPECT_FALSE(events->expired()->disconnecting);
    EXPECT_EQ(logs.count(Level::Info,
                         "All QR codes for this session have expired(pair-code flow outstanding: true)."),
              1u);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(connection_ended());
}

}  // namespace
}  // namespace corvana::pair
