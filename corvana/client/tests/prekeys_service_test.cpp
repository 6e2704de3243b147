// The account's keys end to end: the client's upload, digest check and rotation over a real
// connection to the scripted service and its key desk.
#include <chrono>

#include <gtest/gtest.h>

#include "mivo_test_service/fake_service_prekeys.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "service_link_fixture.hpp"

namespace corvana {
namespace {

using corvana_runtime::log::Level;
using Exchange = mivo_test_service::PreKeyDesk::Exchange;
using namespace std::chrono_literals;

struct PreKeyService : testing::ServiceLink {
    mivo_test_service::LogCapture logs;
    std::shared_ptr<mivo_test_service::PreKeyDesk> desk =
        mivo_test_service::PreKeyDesk::install(*service);
    const corvana_core::Device& device() const { return *made.persistence->device(); }
};

TEST_F(PreKeyService, UploadDigestAndRotation) {
    connect();
    client->set_wanted_pre_key_count(40);

    auto uploaded = start(client->upload_prekeys_if_needed(true));
    pump();
    ASSERT_TRUE(uploaded.done());
    ASSERT_TRUE(uploaded.value()) << uploaded.value().error().to_string();
    ASSERT_EQ(desk->uploads().size(), 1u);
    EXPECT_EQ(desk->uploads()[0].size(), 40u);
    EXPECT_TRUE(device().server_has_prekeys);

    auto checked = start(client->check_prekey_digest());
    pump();
    ASSERT_TRUE(checked.done());
    EXPECT_TRUE(checked.value());
    EXPECT_EQ(logs.count(Level::Debug, "digestKey: key bundle validation successful"), 1u);

    // 27 days on, the signed pre-key is due.
    runtime.set_unix_millis(device().last_signed_pre_key_rotation_ms +
                            prekeys::rotation_interval_ms);
    auto rotated = start(client->rotate_signed_pre_key());
    pump();
    ASSERT_TRUE(rotated.done());
    ASSERT_TRUE(rotated.value()) << rotated.value().error().to_string();
    EXPECT_EQ(device().signed_pre_key_id, 2u);
    EXPECT_EQ(desk->held()->signed_id, 2u);

    // The service's digest now covers the new signed pre-key too.
    auto again = start(client->check_prekey_digest());
    pump();
    ASSERT_TRUE(again.done());
    EXPECT_EQ(logs.count(Level::Debug, "digestKey: key bundle validation successful"), 2u);
    EXPECT_TRUE(desk->violations().empty());
    EXPECT_TRUE(service->violations().empty());
}

TEST_F(PreKeyService, DigestWithoutRecordUploadsAfterBackOff) {
    connect();
    client->set_wanted_pre_key_count(10);
    desk->fail_next(Exchange::Upload, 500);
    auto checked = start(client->check_prekey_digest());
    pump();
    EXPECT_FALSE(checked.done());
    EXPECT_EQ(desk->requests(Exchange::Upload), 1u);
    // The lock is free while the retry waits.
    EXPECT_FALSE(client->prekey_lock().is_locked());
    advance(1s);
    ASSERT_TRUE(checked.done());
    EXPECT_TRUE(checked.value());
    ASSERT_EQ(desk->uploads().size(), 1u);
    // The failed batch was abandoned: the retry offered new ids.
    EXPECT_EQ(desk->uploads()[0].front(), 11u);
}

TEST_F(PreKeyService, UnansweredRotationKeepsTheStagedKey) {
    connect();
    auto uploaded = start(client->upload_prekeys_if_needed(true));
    pump();
    ASSERT_TRUE(uploaded.done());
    runtime.set_unix_millis(device().last_signed_pre_key_rotation_ms +
                            prekeys::rotation_interval_ms);
    desk->silence_next(Exchange::Rotate);
    auto rotated = start(client->rotate_signed_pre_key());
    pump();
    advance(75s);
    ASSERT_TRUE(rotated.done());
    ASSERT_FALSE(rotated.value());
    EXPECT_NE(rotated.value().error().find<corvana_core::IqError>(), nullptr);
    EXPECT_EQ(device().signed_pre_key_id, 1u);
    EXPECT_EQ(made.backend->signed_prekeys.count(2), 1u);
}

}  // namespace
}  // namespace corvana
