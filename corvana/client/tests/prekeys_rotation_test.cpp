#include <optional>
#include <string>
#include <vector>

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "corvana_proto/schema/signal.hpp"
#include "prekeys_fixture.hpp"

namespace corvana::testing {
namespace {

using corvana_core::DeviceChange;
using corvana_runtime::log::Level;
using Exchange = mivo_test_service::PreKeyDesk::Exchange;
using SignedRecord = corvana_proto::signal_proto::SignedPreKeyRecordStructure;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t interval = prekeys::rotation_interval_ms;
constexpr std::int64_t day = 86'400'000;

// A bench whose desk knows the device (one upload done) and whose last rotation lies `ago`
// milliseconds back.
struct RotationBench : KeyBench {
    explicit RotationBench(std::int64_t ago = interval, std::uint32_t signed_id = 1) {
        auto device = persistence->device();
        corvana_core::Device changed = *device;
        changed.signed_pre_key_id = signed_id;
        persistence = std::make_shared<PersistenceManager>(std::move(changed), backend);
        services.persistence = persistence;
        EXPECT_TRUE(upload(5));
        set_last(now() - ago);
    }
    std::int64_t now() const { return corvana_runtime::time::unix_millis_now(); }
    void set_last(std::int64_t ms) {
        persistence->apply({DeviceChange::SetSignedPreKeyRotation{ms}});
    }
    std::size_t rotations() const { return desk->requests(Exchange::Rotate); }
};

TEST(SignedPreKeyRotation, BaselineAndSchedule) {
    {
        RotationBench bench;
        bench.set_last(0);
        const std::int64_t now = bench.now();
        ASSERT_TRUE(bench.rotate());
        EXPECT_EQ(bench.device().last_signed_pre_key_rotation_ms, now);
        EXPECT_EQ(bench.backend->device->last_signed_pre_key_rotation_ms, now);
        EXPECT_EQ(bench.rotations(), 0u);
    }
    struct Case {
        const char* name;
        std::int64_t ago;
        bool rotates;
    };
    const Case cases[] = {
        {"one millisecond short", interval - 1, false},
        {"exactly 27 days", interval, true},
        {"in the future", -day, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RotationBench bench(c.ago);
        ASSERT_TRUE(bench.rotate());
        EXPECT_EQ(bench.rotations(), c.rotates ? 1u : 0u);
    }
}

TEST(SignedPreKeyRotation, RotatesAndKeepsTwoOldKeys) {
    RotationBench bench(interval, 7);
    const auto old_key = bench.device().signed_pre_key;
    // Older retained keys and one entry the pruning must drop.
    for (std::uint32_t id : {3u, 5u, 6u})
        bench.backend->signed_prekeys[id] = {0x08, static_cast<std::uint8_t>(id)};
    const std::int64_t t = bench.now();
    ASSERT_TRUE(bench.rotate());

    EXPECT_EQ(bench.device().signed_pre_key_id, 8u);
    EXPECT_EQ(bench.device().last_signed_pre_key_rotation_ms, t);
    EXPECT_NE(bench.device().signed_pre_key.public_key, old_key.public_key);
    EXPECT_EQ(bench.backend->device->signed_pre_key_id, 8u);
    // The service took the new key under its signature; the device carries the same.
    const auto held = bench.desk->held();
    EXPECT_EQ(held->signed_id, 8u);
    EXPECT_EQ(held->signed_key, bench.device().signed_pre_key.public_key.bytes());
    EXPECT_EQ(held->signature, bench.device().signed_pre_key_signature);
    EXPECT_TRUE(bench.desk->violations().empty());
    // The staged entry went; the old key (7) and the next highest (6) stay.
    std::vector<std::uint32_t> left;
    for (const auto& [id, record] : bench.backend->signed_prekeys) left.push_back(id);
    EXPECT_EQ(left, (std::vector<std::uint32_t>{6, 7}));
    auto retained = SignedRecord::decode(bench.backend->signed_prekeys.at(7));
    ASSERT_TRUE(retained);
    EXPECT_EQ(*retained->public_key,
              Bytes(old_key.public_key.bytes().begin(), old_key.public_key.bytes().end()));
    EXPECT_EQ(*retained->timestamp, static_cast<std::uint64_t>(t / 1000));
}

TEST(SignedPreKeyRotation, IdWraps) {
    EXPECT_EQ(prekeys::next_signed_pre_key_id(16777214), 16777215u);
    EXPECT_EQ(prekeys::next_signed_pre_key_id(16777215), 1u);
    EXPECT_EQ(prekeys::next_signed_pre_key_id(0xFFFFFFFF), 1u);
    RotationBench bench(interval, 16777215);
    ASSERT_TRUE(bench.rotate());
    EXPECT_EQ(bench.device().signed_pre_key_id, 1u);
    EXPECT_EQ(bench.desk->held()->signed_id, 1u);
}

TEST(SignedPreKeyRotation, RejectedKeysAreDropped) {
    for (std::uint32_t code : {406u, 409u}) {
        SCOPED_TRACE(code);
        RotationBench bench;
        const auto before = bench.device().signed_pre_key_id;
        bench.desk->fail_next(Exchange::Rotate, code);
        const std::int64_t t = bench.now();
        auto failed = bench.rotate();
        ASSERT_FALSE(failed);
        EXPECT_NE(failed.error().find<corvana_core::IqError>(), nullptr);
        EXPECT_EQ(bench.device().signed_pre_key_id, before);
        EXPECT_EQ(bench.device().last_signed_pre_key_rotation_ms, t);
        EXPECT_EQ(bench.backend->signed_prekeys.count(before + 1), 0u);
        EXPECT_EQ(
            bench.logged(
                Level::Warn,
                fmt::format("signed pre-key rotation rejected (code={}, text='{}'); discarded the "
                            "rejected key, will remint on a later connect",
                            code, code == 406 ? "not-acceptable" : "conflict")),
            1u);
    }
}

TEST(SignedPreKeyRotation, ServerTroubleRetriesADayLaterWithTheSameKey) {
    RotationBench bench;
    bench.desk->fail_next(Exchange::Rotate, 503);
    const std::int64_t t = bench.now();
    ASSERT_FALSE(bench.rotate());
    EXPECT_EQ(bench.device().last_signed_pre_key_rotation_ms, t - interval + day);
    EXPECT_EQ(bench.device().signed_pre_key_id, 1u);
    const Bytes staged = bench.backend->signed_prekeys.at(2);
    EXPECT_EQ(bench.logged(
                  Level::Warn,
                  "signed pre-key rotation upload rejected (code=503, text='service-unavailable'); "
                  "keeping the staged key, will retry on a later connect"),
              1u);

    bench.runtime.advance(std::chrono::milliseconds(day - 1));
    ASSERT_TRUE(bench.rotate());
    EXPECT_EQ(bench.rotations(), 1u);
    bench.runtime.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(bench.rotate());
    EXPECT_EQ(bench.rotations(), 2u);
    // The staged key went up as it was.
    auto record = SignedRecord::decode(staged);
    ASSERT_TRUE(record);
    EXPECT_EQ(fmt::format("{:02x}", fmt::join(bench.desk->held()->signature, "")),
              fmt::format("{:02x}", fmt::join(*record->signature, "")));
    EXPECT_EQ(bench.device().signed_pre_key_id, 2u);

    EXPECT_EQ(prekeys::rotation_after_server_error(100, 409), 100);
    EXPECT_EQ(prekeys::rotation_after_server_error(interval - day, 500), 1);
    EXPECT_EQ(prekeys::rotation_after_server_error(0, 400), 1);
    EXPECT_EQ(
        prekeys::rotation_after_server_error(std::numeric_limits<std::int64_t>::min() + 5, 500),
        std::numeric_limits<std::int64_t>::min() + day);
    EXPECT_EQ(prekeys::rotation_elapsed(std::numeric_limits<std::int64_t>::max(), -1),
              std::numeric_limits<std::int64_t>::max());
}

TEST(SignedPreKeyRotation, TransportFailureKeepsEverything) {
    RotationBench bench;
    const std::int64_t last = bench.device().last_signed_pre_key_rotation_ms;
    bench.desk->silence_next(Exchange::Rotate);
    auto failed = bench.rotate();
    ASSERT_FALSE(failed);
    EXPECT_EQ(bench.device().last_signed_pre_key_rotation_ms, last);
    EXPECT_EQ(bench.backend->signed_prekeys.count(2), 1u);
    ASSERT_TRUE(bench.rotate());
    EXPECT_EQ(bench.device().signed_pre_key_id, 2u);
}

TEST(SignedPreKeyRotation, StagedRecords) {
    // A staged record goes up as it is, its private key clamped on load.
    {
        RotationBench bench;
        const auto pair = corvana_signal::KeyPair::generate();
        auto unclamped = pair.private_key.bytes();
        unclamped[0] |= 0x07;
        unclamped[31] |= 0x80;
        const auto signature = bench.device().identity_key.private_key.calculate_signature(
            pair.public_key.serialize());
        SignedRecord record{
            .id = 2,
            .public_key = Bytes(pair.public_key.bytes().begin(), pair.public_key.bytes().end()),
            .private_key = Bytes(unclamped.begin(), unclamped.end()),
            .signature = Bytes(signature.begin(), signature.end()),
            .timestamp = 1};
        bench.backend->signed_prekeys[2] = *SignedRecord::encode_to_vec(record);
        ASSERT_TRUE(bench.rotate());
        EXPECT_EQ(bench.device().signed_pre_key.public_key, pair.public_key);
        EXPECT_EQ(bench.device().signed_pre_key.private_key.bytes(), pair.private_key.bytes());
        EXPECT_EQ(bench.device().signed_pre_key_signature, signature);
    }
    struct Case {
        const char* name;
        SignedRecord record;
        Bytes raw;
        std::string error;
    };
    const Bytes k32(32, 9), k64(64, 9);
    const Case cases[] = {
        {"undecodable", {}, {0x0A, 0x05}, "staged record decode: "},
        {"no public",
         {.id = 2, .private_key = k32, .signature = k64},
         {},
         "staged record missing public"},
        {"short public",
         {.id = 2, .public_key = Bytes(33, 5), .private_key = k32, .signature = k64},
         {},
         "staged record public key: "},
        {"no private",
         {.id = 2, .public_key = k32, .signature = k64},
         {},
         "staged record missing private"},
        {"short private",
         {.id = 2, .public_key = k32, .private_key = Bytes(31, 1), .signature = k64},
         {},
         "staged record private key: "},
        {"no signature",
         {.id = 2, .public_key = k32, .private_key = k32},
         {},
         "staged record missing signature"},
        {"short signature",
         {.id = 2, .public_key = k32, .private_key = k32, .signature = Bytes(63, 1)},
         {},
         "staged signature must be 64 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RotationBench bench;
        bench.backend->signed_prekeys[2] =
            c.raw.empty() ? *SignedRecord::encode_to_vec(c.record) : c.raw;
        auto failed = bench.rotate();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().to_string().rfind(c.error, 0), 0u) << failed.error().to_string();
        EXPECT_EQ(bench.rotations(), 0u);
        EXPECT_EQ(bench.backend->signed_prekeys.count(2), 1u);
    }
}

TEST(SignedPreKeyRotation, StoreFailures) {
    const corvana_core::StoreError broken{corvana_core::StoreError::Validation{"disk gone"}};
    struct Case {
        const char* operation;
        std::size_t nth;
        const char* error;
    };
    const Case cases[] = {
        {"load_signed_prekey", 1, "failed to load staged signed pre-key"},
        {"store_signed_prekey", 1, "failed to stage new signed pre-key"},
        {"store_signed_prekey", 2, "failed to retain old signed pre-key"},
        {"load_signed_prekeys", 1, "failed to load retained signed pre-keys"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        RotationBench bench;
        bench.backend->fail_nth(c.operation, c.nth, broken);
        auto failed = bench.rotate();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().to_string(), c.error);
    }
    RotationBench bench;
    bench.desk->fail_next(Exchange::Rotate, 409);
    bench.backend->fail_nth("remove_signed_prekey", 1, broken);
    auto failed = bench.rotate();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "failed to drop rejected staged signed pre-key 2");
    EXPECT_EQ(bench.backend->signed_prekeys.count(2), 1u);
}

TEST(SignedPreKeyRotation, OneCheckAtATime) {
    RotationBench bench;
    auto held = bench.rotation_lock.try_lock();
    ASSERT_TRUE(bench.rotate());
    EXPECT_EQ(bench.rotations(), 0u);
}

}  // namespace
}  // namespace corvana::testing
