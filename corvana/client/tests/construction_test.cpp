#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "client_fixture.hpp"
#include "corvana_runtime/test_runtime.hpp"

namespace corvana {
namespace {

using corvana_runtime::TestRuntime;

bool is_id_prefix(const std::string& prefix) {
    static const std::regex shape{R"((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d))"};
    return std::regex_match(prefix, shape);
}

TEST(ClientConstruction, StartsIdle) {
    TestRuntime runtime;
    auto made = testing::make_test_client(runtime);
    const Client& client = *made.client;

    EXPECT_FALSE(client.is_running());
    EXPECT_FALSE(client.is_paused());
    EXPECT_FALSE(client.is_connected());
    EXPECT_FALSE(client.is_logged_in());
    EXPECT_EQ(client.connection_generation(), 0u);
    EXPECT_EQ(client.reconnect_failures(), 0u);
    EXPECT_TRUE(client.auto_reconnect());
    EXPECT_FALSE(client.client_shutdown_signal()->has_fired());
    EXPECT_FALSE(client.connection_shutdown_signal()->has_fired());
    EXPECT_TRUE(is_id_prefix(client.id_prefix())) << client.id_prefix();
    EXPECT_EQ(made.backend->calls("save_device_data"), 0u);
}

TEST(ClientConstruction, CopiesTheCurrentDeviceRecord) {
    TestRuntime runtime;
    auto made = testing::make_test_client(runtime);
    made.persistence->apply({corvana_core::DeviceChange::SetPushName{"later"}});

    EXPECT_TRUE(made.client->initial_device().push_name.empty());
    EXPECT_EQ(made.persistence->device()->push_name, "later");
    EXPECT_TRUE(made.persistence->is_dirty());
}

TEST(ClientConstruction, DroppingTheLastHandleFiresBothShutdownSignals) {
    TestRuntime runtime;
    auto made = testing::make_test_client(runtime);
    auto client_wide = made.client->client_shutdown_signal();
    auto connection = made.client->connection_shutdown_signal();
    made.client.reset();

    EXPECT_TRUE(client_wide->has_fired());
    EXPECT_TRUE(connection->has_fired());
}

TEST(ClientConstruction, DisconnectCauseIsTakenOnce) {
    TestRuntime runtime;
    auto made = testing::make_test_client(runtime);
    made.client->set_last_disconnect_cause({401, 7});

    EXPECT_EQ(made.client->take_last_disconnect_cause(), (DisconnectCause{401, 7}));
    EXPECT_EQ(made.client->take_last_disconnect_cause().kind, DisconnectCause::none);
}

TEST(PersistenceManager, FlushSavesOnlyWhenDirty) {
    TestRuntime runtime;
    auto made = testing::make_test_client(runtime);
    auto& persistence = *made.persistence;

    EXPECT_TRUE(runtime.block_on(persistence.flush()).has_value());
    EXPECT_EQ(made.backend->calls("save_device_data"), 0u);

    persistence.apply({corvana_core::DeviceChange::SetPushName{"Ana"}});
    made.backend->fail_nth("save_device_data", 1, corvana_core::StoreError{corvana_core::StoreError::Validation{"disk full"}});
    EXPECT_FALSE(runtime.block_on(persistence.flush()).has_value());
    EXPECT_TRUE(persistence.is_dirty());

    EXPECT_TRUE(runtime.block_on(persistence.flush()).has_value());
    EXPECT_FALSE(persistence.is_dirty());
    ASSERT_TRUE(made.backend->device.has_value());
    EXPECT_EQ(made.backend->device->push_name, "Ana");
}

}  // namespace
}  // namespace corvana
