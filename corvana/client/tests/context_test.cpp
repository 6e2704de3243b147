#include "corvana_core/client/context.hpp"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "client_fixture.hpp"
#include "corvana/client.hpp"
#include "corvana_core/usync/usync_requests.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "corvana_runtime/time.hpp"

namespace corvana {
namespace {

using namespace std::chrono_literals;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_runtime::Task;
using corvana_runtime::TestRuntime;

// The identity changes the client reports once it has handled them.
struct IdentityRecorder final : corvana_core::EventHandler {
    std::vector<Jid> changed;
    void handle(corvana_core::SharedEvent event) override {
        if (const auto* change = std::get_if<corvana_core::event::IdentityChange>(&event->payload))
            changed.push_back(change->jid);
    }
    corvana_core::KindMask interest() const override {
        return corvana_core::KindMask::of({corvana_core::EventKind::IdentityChange});
    }
};

struct Context : ::testing::Test {
    TestRuntime rt;
    bool clock_installed = [this] {
        corvana_runtime::time::install(rt.time_provider());
        return true;
    }();
    std::shared_ptr<IdentityRecorder> registry = std::make_shared<IdentityRecorder>();
    testing::TestClient made = testing::make_test_client(rt);
    bool subscribed = [this] {
        made.client->event_bus()->subscribe(registry->interest(), registry);
        return true;
    }();
};

TEST(MetricCounter, SevenKindsFeedFiveCounters) {
    const std::optional<std::size_t> expected[] = {0, 1, 1, 2, 2, 3, 4, std::nullopt};
    for (std::uint16_t kind = 0; kind < 8; ++kind) EXPECT_EQ(corvana_core::metric_counter(kind), expected[kind]);
}

TEST_F(Context, IdentityChangesRunWhileTheClientLives) {
    auto context = made.client->context();
    context->notify_identity_change(Jid("123", JidServer::Pn));
    rt.run_until_idle();
    ASSERT_EQ(registry->changed.size(), 1u);
    EXPECT_EQ(registry->changed[0], Jid("123", JidServer::Pn));

    made.client.reset();
    context->notify_identity_change(Jid("456", JidServer::Pn));
    rt.run_until_idle();
    EXPECT_EQ(registry->changed.size(), 1u);
}

TEST_F(Context, LookupsGoToTheClientsServices) {
    auto context = made.client->context();
    ASSERT_TRUE(rt.block_on(made.client->add_lid_pn_mapping("9876543210", "15551234",
                                                            corvana_core::LearningSource::Usync)));
    EXPECT_EQ(rt.block_on(context->get_lid_for_phone("15551234")), std::optional<std::string>("9876543210"));
    EXPECT_EQ(rt.block_on(context->get_lid_for_phone("1")), std::nullopt);

    // A stored list answers from the registry; a miss needs the server, and there is no connection.
    made.backend->device_lists["2"] = corvana_core::DeviceListRecord{"2", {{0, std::nullopt, false}}, 1, {}, {}};
    auto known = rt.block_on(context->get_user_devices({Jid("2", JidServer::Pn)}));
    ASSERT_TRUE(known);
    EXPECT_EQ(*known, (std::vector<Jid>{Jid("2", JidServer::Pn)}));
    auto devices = rt.block_on(context->get_user_devices({Jid("1", JidServer::Pn)}));
    EXPECT_FALSE(devices);
}

TEST_F(Context, AnAddressLockSerialisesItsSteps) {
    auto context = made.client->context();
    std::vector<std::string> order;
    TestRuntime* runtime = &rt;
    auto step = [&order, runtime](std::string name) -> std::function<Task<void>()> {
        return [&order, name, runtime]() -> Task<void> {
            order.push_back(name + " in");
            co_await runtime->sleep(1s);
            order.push_back(name + " out");
        };
    };
    rt.spawn_detached(context->with_address_lock("1.0", step("a")));
    rt.spawn_detached(context->with_address_lock("1.0", step("b")));
    rt.spawn_detached(context->with_address_lock("2.0", step("c")));
    rt.advance(5s);
    const auto at = [&order](const char* entry) {
        return std::find(order.begin(), order.end(), entry) - order.begin();
    };
    ASSERT_EQ(order.size(), 6u);
    EXPECT_LT(at("a out"), at("b in"));  // same address: one after the other
    EXPECT_LT(at("c in"), at("a out"));  // another address does not wait

}

}  // namespace
}  // namespace corvana
