#include "corvana/client/builder.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "corvana_core/device/device.hpp"
#include "corvana_http_client/curl_http_client.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "mivo_test_service/fake_service.hpp"
#include "mivo_test_service/loopback_transport.hpp"
#include "mivo_test_service/memory_backend.hpp"

namespace corvana {
namespace {

using namespace std::chrono_literals;
using corvana_runtime::Task;
using corvana_runtime::TestRuntime;
using mivo_test_service::MemoryBackend;
using E = ClientBuildError;

// A store that accepts the probe row but never gives it back.
class ForgetfulBackend final : public MemoryBackend {
public:
    Task<std::optional<Bytes>> get_pending_inbound(std::string, std::string, std::string) override {
        co_return std::optional<Bytes>{};
    }
};

struct NoDurability final : InboundDurabilityHook {};
struct SomeVoipMedia final : VoipMediaBackend {};

// Counts the tasks that pass through it.
struct CountingWrapper final : TaskWrapper {
    int wrapped = 0;
    Task<void> wrap(Task<void> task) override {
        ++wrapped;
        return task;
    }
};

struct Builder : ::testing::Test {
    std::shared_ptr<TestRuntime> rt = std::make_shared<TestRuntime>();
    std::shared_ptr<MemoryBackend> backend = std::make_shared<MemoryBackend>();
    std::shared_ptr<mivo_test_service::FakeService> service =
        mivo_test_service::FakeService::create(*rt);
    std::shared_ptr<corvana_http_client::HttpClient> http =
        std::make_shared<corvana_http_client::CurlHttpClient>(*rt);

    ClientBuilder complete(std::shared_ptr<MemoryBackend> store = nullptr) {
        auto persistence = std::make_shared<PersistenceManager>(corvana_core::Device::generate(),
                                                                store ? store : backend);
        ClientBuilder builder;
        builder.runtime(rt)
            .persistence(std::move(persistence))
            .transport_factory(service->transport_factory())
            .http_client(http);
        return builder;
    }
    std::expected<BuiltClient, ClientBuildError> build(ClientBuilder builder) {
        auto result = rt->block_on(std::move(builder).build());
        rt->run_until_idle();
        return result;
    }
};

TEST_F(Builder, MissingPartsFailInOrder) {
    auto persistence = std::make_shared<PersistenceManager>(corvana_core::Device::generate(), backend);
    auto factory = service->transport_factory();
    struct Case {
        bool runtime, persistence, transport, http;
        ClientBuildError error;
        std::string text;
    };
    const Case cases[] = {
        {false, false, true, true, {E::MissingRuntime{}}, "missing async runtime"},
        {true, false, false, true, {E::MissingPersistenceManager{}}, "missing persistence manager"},
        {true, true, false, false, {E::MissingTransportFactory{}}, "missing transport factory"},
        {true, true, true, false, {E::MissingHttpClient{}}, "missing HTTP client"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ClientBuilder builder;
        if (c.runtime) builder.runtime(rt);
        if (c.persistence) builder.persistence(persistence);
        if (c.transport) builder.transport_factory(factory);
        if (c.http) builder.http_client(http);
        auto built = build(std::move(builder));
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error(), c.error);
        EXPECT_EQ(fmt::format("{}", built.error()), c.text);
    }
    EXPECT_EQ(backend->calls("delete_expired_base_keys"), 0u);  // no failed build starts anything
}

TEST_F(Builder, ASaverIntervalMustNotBeZero) {
    auto zero = build(std::move(complete().background_saver_interval(0ns)));
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().to_string(), "background saver interval must be greater than zero");

    auto tiny = build(std::move(complete().background_saver_interval(1ns)));
    ASSERT_TRUE(tiny);
    EXPECT_TRUE(tiny->client->has_background_saver());
    tiny->client.reset();  // stops the saver
    rt->run_until_idle();
}

TEST_F(Builder, WithoutASaverIntervalNoSaverRuns) {
    auto built = build(complete());
    ASSERT_TRUE(built);
    EXPECT_FALSE(built->client->has_background_saver());
}

TEST_F(Builder, TheSaverWritesAChangedDeviceRecord) {
    auto built = build(std::move(complete().background_saver_interval(5s)));
    ASSERT_TRUE(built);
    built->client->persistence()->apply({corvana_core::DeviceChange::SetPushName{"saved"}});
    rt->advance(6s);
    EXPECT_EQ(backend->calls("save_device_data"), 1u);
    EXPECT_FALSE(built->client->persistence()->is_dirty());
    rt->advance(10s);
    EXPECT_EQ(backend->calls("save_device_data"), 1u);  // nothing changed since
}

TEST_F(Builder, TheDurabilityProbeNeedsTheRowBack) {
    auto forgetful = std::make_shared<ForgetfulBackend>();
    auto built = build(std::move(complete(forgetful).durability_hook(std::make_shared<NoDurability>())));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), (E{E::DurabilityHookUnsupported{"pending-inbound buffer did not round-trip"}}));
    EXPECT_EQ(built.error().to_string(),
              "the configured backend does not support the inbound durability hook: pending-inbound "
              "buffer did not round-trip");
    EXPECT_EQ(forgetful->calls("delete_pending_inbound"), 1u);  // the delete ran first
    EXPECT_EQ(forgetful->calls("delete_expired_base_keys"), 0u);
}

TEST_F(Builder, AFailingProbeWriteGivesTheStoreErrorAsReason) {
    backend->fail_every("store_pending_inbound",
                        corvana_core::StoreError{corvana_core::StoreError::Validation{"read-only"}});
    auto built = build(std::move(complete().durability_hook(std::make_shared<NoDurability>())));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), (E{E::DurabilityHookUnsupported{"data validation failed: read-only"}}));
    EXPECT_EQ(backend->calls("get_pending_inbound"), 0u);
}

TEST_F(Builder, AProbeThatRoundTripsLeavesNoRowAndInstallsTheHook) {
    auto hook = std::make_shared<NoDurability>();
    auto built = build(std::move(complete().durability_hook(hook)));
    ASSERT_TRUE(built);
    EXPECT_EQ(built->client->durability_hook(), hook);
    EXPECT_TRUE(backend->pending_inbound.empty());
    EXPECT_EQ(backend->calls("store_pending_inbound"), 1u);
}

TEST_F(Builder, WithoutAHookTheStoreIsNotProbed) {
    auto built = build(complete());
    ASSERT_TRUE(built);
    EXPECT_EQ(backend->calls("store_pending_inbound"), 0u);
    EXPECT_EQ(backend->calls("get_pending_inbound"), 0u);
    EXPECT_EQ(built->client->durability_hook(), nullptr);
}

TEST_F(Builder, ABuildStartsOneCleanupThatLeavesPendingInboundAlone) {
    backend->pending_inbound[{"c", "s", "ancient"}] = {{1}, 0};
    auto built = build(std::move(complete().sent_message_retention(60).msg_secret_mode(2)));
    ASSERT_TRUE(built);
    EXPECT_EQ(backend->calls("delete_expired_base_keys"), 1u);
    EXPECT_EQ(backend->calls("delete_expired_sent_messages"), 1u);
    EXPECT_EQ(backend->calls("delete_expired_pending_inbound"), 0u);
    EXPECT_EQ(backend->calls("delete_expired_msg_secrets"), 0u);
    EXPECT_EQ(backend->pending_inbound.size(), 1u);
    EXPECT_EQ(built->client->sent_message_retention(), 60u);
    EXPECT_EQ(built->client->msg_secret_mode(), 2u);
}

TEST_F(Builder, ATaskWrapperSeesEverySpawnedTask) {
    auto wrapper = std::make_shared<CountingWrapper>();
    auto built = build(std::move(complete().task_wrapper(wrapper)));
    ASSERT_TRUE(built);
    EXPECT_EQ(wrapper->wrapped, 2);  // the cache warm-up and the cleanup
    EXPECT_NE(built->runtime, std::static_pointer_cast<corvana_runtime::Runtime>(rt));
    built->client->runtime().spawn_detached([]() -> Task<void> { co_return; }());
    EXPECT_EQ(wrapper->wrapped, 3);
}

TEST_F(Builder, AVoipBackendGoesIntoItsSlotOnce) {
    auto media = std::make_shared<SomeVoipMedia>();
    auto built = build(std::move(complete().voip_media_backend(media)));
    ASSERT_TRUE(built);
    EXPECT_EQ(built->client->voip_media(), media);
    EXPECT_FALSE(built->client->install_voip_media(std::make_shared<SomeVoipMedia>()));
    EXPECT_EQ(built->client->voip_media(), media);
}

TEST(ClientBuildErrorText, DebugForms) {
    EXPECT_EQ((E{E::DurabilityHookUnsupported{"x"}}).debug_string(),
              "DurabilityHookUnsupported { reason: \"x\" }");
    EXPECT_EQ((E{E::VoipBackendAlreadyInstalled{}}).to_string(),
              "a VoIP media backend is already installed on this client");
}

}  // namespace
}  // namespace corvana
