#include "corvana/bot/bot.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_runtime/test_runtime.hpp"
#include "mivo_test_service/fake_service.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "mivo_test_service/memory_backend.hpp"

namespace corvana::bot {
namespace {

using corvana_core::ClientEvent;
using corvana_core::EventKind;
using corvana_runtime::Task;
using corvana_runtime::TestRuntime;
using mivo_test_service::MemoryBackend;

// Notes the kinds of the events it is given.
struct KindRecorder final : Handler {
    std::vector<std::uint8_t> kinds;
    bool fail = false;
    Task<void> handle(SharedEvent event, std::shared_ptr<Client>) override {
        kinds.push_back(event->kind_index());
        if (fail) throw std::runtime_error("handler failed");
        co_return;
    }
};

struct DirectRecorder final : corvana_core::EventHandler {
    std::vector<std::uint8_t> kinds;
    void handle(SharedEvent event) override { kinds.push_back(event->kind_index()); }
    KindMask interest() const override { return KindMask::all(); }
};

struct BotBuild : ::testing::Test {
    std::shared_ptr<TestRuntime> rt = std::make_shared<TestRuntime>();
    std::shared_ptr<MemoryBackend> backend = std::make_shared<MemoryBackend>();
    std::shared_ptr<mivo_test_service::FakeService> service = mivo_test_service::FakeService::create(*rt);

    BotBuilder builder() {
        BotBuilder b;
        b.runtime(rt).store(backend).transport_factory(service->transport_factory());
        return b;
    }
    std::expected<Bot, BotBuildError> build(BotBuilder b) {
        auto built = rt->block_on(std::move(b).build());
        rt->run_until_idle();
        return built;
    }
};

TEST_F(BotBuild, AFreshStoreGetsANewDeviceRecord) {
    auto bot = build(builder());
    ASSERT_TRUE(bot);
    EXPECT_EQ(backend->calls("create_new_device"), 1u);
    ASSERT_TRUE(backend->device.has_value());
    EXPECT_EQ(bot->client()->initial_device().noise_key.public_key.bytes(),
              backend->device->noise_key.public_key.bytes());
}

TEST_F(BotBuild, AStoredDeviceRecordIsKept) {
    backend->device = corvana_core::Device::generate();
    backend->device->push_name = "kept";
    auto bot = build(builder());
    ASSERT_TRUE(bot);
    EXPECT_EQ(backend->calls("create_new_device"), 0u);
    EXPECT_EQ(bot->client()->initial_device().push_name, "kept");
}

TEST_F(BotBuild, AStoreFailureNamesTheDeviceStore) {
    backend->fail_every("load_device_data",
                        corvana_core::StoreError{corvana_core::StoreError::Validation{"locked"}});
    auto bot = build(builder());
    ASSERT_FALSE(bot);
    EXPECT_EQ(bot.error().to_string(), "failed to initialize the device store: data validation failed: locked");
}

TEST_F(BotBuild, AClientBuildFailureKeepsItsOwnText) {
    BotBuilder b;
    b.runtime(rt).transport_factory(service->transport_factory());  // no store
    auto bot = build(std::move(b));
    ASSERT_FALSE(bot);
    EXPECT_EQ(bot.error().to_string(), "missing persistence manager");
}

TEST_F(BotBuild, TheDevicePropsOverrideIsAppliedAndLogged) {
    mivo_test_service::LogCapture logs;
    corvana_core::CompanionPropsOverride change;
    change.os = "bench";
    change.platform_type = corvana_core::CompanionProps::PlatformType::PLATFORM_TYPE_5;
    auto bot = build(std::move(builder().device_props_override(change)));
    ASSERT_TRUE(bot);
    const auto& props = bot->client()->initial_device().companion_props;
    ASSERT_TRUE(props);
    EXPECT_EQ(props->os, "bench");
    EXPECT_EQ(logs.count(corvana_runtime::log::Level::Info,
                         "Applying device props override: os=bench, version=default, platform_type=5, "
                         "require_full_sync=default, history_sync_config=default"),
              1u);
}

TEST_F(BotBuild, AbPropDefinitionsAreKeptInOrder) {
    const auto first = corvana_core::AbProp::integer("first_prop", 1, 4);
    const auto second = corvana_core::AbProp::boolean("second_prop", 23278, false);
    auto bot = build(std::move(builder().ab_prop(first).ab_prop(second)));
    ASSERT_TRUE(bot);
    ASSERT_EQ(bot->ab_props().size(), 2u);
    EXPECT_EQ(bot->ab_props()[0], first);
    EXPECT_EQ(bot->ab_props()[1], second);
}

TEST_F(BotBuild, ConcurrentDeliveryReachesOnlyTheKindsAsked) {
    auto wants_qr = std::make_shared<KindRecorder>();
    auto wants_nothing_here = std::make_shared<KindRecorder>();
    auto direct = std::make_shared<DirectRecorder>();
    auto bot = build(std::move(builder()
                                   .on_event(wants_qr, KindMask::of({EventKind::PairingQrCode}))
                                   .on_event(wants_nothing_here, KindMask::of({EventKind::Connected}))
                                   .event_handler(direct, KindMask::of({EventKind::PairingQrExpired}))));
    ASSERT_TRUE(bot);
    bot->client()->event_bus()->dispatch(ClientEvent{corvana_core::event::PairingQrCode{"c", {}}});
    bot->client()->event_bus()->dispatch(ClientEvent{corvana_core::event::PairingQrExpired{true}});
    rt->run_until_idle();
    EXPECT_EQ(wants_qr->kinds, (std::vector<std::uint8_t>{5}));
    EXPECT_TRUE(wants_nothing_here->kinds.empty());
    EXPECT_EQ(direct->kinds, (std::vector<std::uint8_t>{58}));
}

TEST_F(BotBuild, OrderedDeliveryKeepsOrderAndSurvivesAFailingHandler) {
    mivo_test_service::LogCapture logs;
    auto failing = std::make_shared<KindRecorder>();
    failing->fail = true;
    auto second = std::make_shared<KindRecorder>();
    auto bot = build(std::move(builder().ordered(8).on_event(failing, KindMask::all()).on_event(second, KindMask::all())));
    ASSERT_TRUE(bot);
    bot->client()->event_bus()->dispatch(ClientEvent{corvana_core::event::PairingQrCode{"a", {}}});
    bot->client()->event_bus()->dispatch(ClientEvent{corvana_core::event::Connected{}});
    rt->run_until_idle();
    EXPECT_EQ(failing->kinds, (std::vector<std::uint8_t>{5, 0}));
    EXPECT_EQ(second->kinds, (std::vector<std::uint8_t>{5, 0}));
    EXPECT_EQ(logs.count(corvana_runtime::log::Level::Warn, "ordered event delivery callback panicked; continuing"),
              2u);
}

}  // namespace
}  // namespace corvana::bot
