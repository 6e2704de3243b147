#include <set>

#include <gtest/gtest.h>

#include "corvana_core/device/client_payload.hpp"
#include "corvana_core/device/device.hpp"
#include "corvana_core/version/version.hpp"
#include "corvana_runtime/time.hpp"
#include "corvana_signal/xeddsa.hpp"
#include "crypto_bytes.hpp"

namespace {

using namespace corvana_core;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using test::to_hex;

void expect_clamped(const corvana_signal::KeyPair& pair) {
    const auto& key = pair.private_key.bytes();
    EXPECT_EQ(key[0] % 8, 0);
    EXPECT_GE(key[31], 64);
    EXPECT_LE(key[31], 127);
    EXPECT_EQ(pair.private_key.public_key(), pair.public_key);
}

TEST(Device, GenerateMakesFreshSignedKeys) {
    const Device a = Device::generate();
    const Device b = Device::generate();
    for (const Device* d : {&a, &b}) {
        expect_clamped(d->identity_key);
        expect_clamped(d->signed_pre_key);
        expect_clamped(d->noise_key);
        EXPECT_GE(d->registration_id, 1u);
        EXPECT_LE(d->registration_id, 2147483647u);
        const auto message = d->signed_pre_key.public_key.serialize();
        EXPECT_TRUE(corvana_signal::xeddsa::verify_signature(d->identity_key.public_key, message,
                                                             d->signed_pre_key_signature));
        EXPECT_EQ(d->signed_pre_key_id, 1u);
        EXPECT_EQ(d->app_version_primary, 2u);
        EXPECT_EQ(d->app_version_secondary, 3000u);
        EXPECT_EQ(d->app_version_tertiary, 1045368834u);
        EXPECT_EQ(d->next_pre_key_id, 1u);
        EXPECT_GT(d->last_signed_pre_key_rotation_ms, 0);
        EXPECT_FALSE(d->pn);
        EXPECT_FALSE(d->lid);
        EXPECT_FALSE(d->account);
        EXPECT_TRUE(d->push_name.empty());
        EXPECT_EQ(d->login_counter, 0u);
        EXPECT_EQ(d->device_props, DeviceProps{});
        EXPECT_EQ(d->companion_props, default_companion_props());
    }
    EXPECT_NE(a.identity_key.public_key, b.identity_key.public_key);
    EXPECT_NE(a.noise_key.public_key, b.noise_key.public_key);
    EXPECT_NE(a.signed_pre_key_signature, b.signed_pre_key_signature);
    EXPECT_NE(a.adv_secret_key, b.adv_secret_key);
    EXPECT_NE(a.registration_id, b.registration_id);
}

TEST(Device, RegistrationIdRangeEdges) {
    // All-ones draws give the one value past the range; the draw is repeated.
    class Sequence final : public corvana_signal::Rng {
      public:
        void fill(std::span<std::uint8_t> out) override {
            for (auto& b : out) b = calls_ < 5 ? 0xFF : 0x00;
            ++calls_;
        }
        int calls_ = 0;
    };
    Sequence rng;
    // Identity, signed pre-key, signature, ADV and the first id draw are all ones.
    const Device device = Device::generate(rng, 5);
    EXPECT_EQ(device.registration_id, 1u);
    EXPECT_EQ(device.last_signed_pre_key_rotation_ms, 5);
}

TEST(Device, CompanionPropsDefaultsAndOverride) {
    const auto& props = *default_companion_props();
    EXPECT_EQ(props.os, "mivo");
    ASSERT_TRUE(props.version);
    EXPECT_EQ(props.version->primary, 0u);
    EXPECT_EQ(props.version->secondary, 1u);
    EXPECT_EQ(props.version->tertiary, 0u);
    EXPECT_FALSE(props.version->quaternary);
    EXPECT_EQ(props.require_full_sync, false);
    ASSERT_TRUE(props.history_sync_config);
    EXPECT_EQ(props.history_sync_config->support_group_history, true);
    EXPECT_FALSE(props.history_sync_config->full_sync_days_limit);
    EXPECT_FALSE(props.history_sync_config->on_demand_ready);
    EXPECT_TRUE(props.history_sync_config->supported_bot_channel_fbids.empty());

    Device device = Device::generate();
    const Device before = device;  // shares the old value
    CompanionPropsOverride change;
    change.os = "test";
    device.set_companion_props(change);
    EXPECT_EQ(device.companion_props->os, "test");
    EXPECT_EQ(device.companion_props->version, props.version);
    EXPECT_EQ(device.companion_props->platform_type, props.platform_type);
    EXPECT_EQ(device.companion_props->require_full_sync, props.require_full_sync);
    EXPECT_EQ(device.companion_props->history_sync_config, props.history_sync_config);
    EXPECT_EQ(before.companion_props->os, "mivo");
    EXPECT_EQ(default_companion_props()->os, "mivo");
}

// A clock that always reads the same wall time.
class FixedClock final : public corvana_runtime::TimeProvider {
  public:
    explicit FixedClock(std::int64_t millis) : millis_(millis) {}
    std::int64_t unix_millis_now() const override { return millis_; }
    corvana_runtime::Instant now() const override { return {}; }

  private:
    std::int64_t millis_;
};

void apply(Device& device, auto change) {
    DeviceChange::apply(device, DeviceChange{std::move(change)}, FixedClock(1'700'000'000'123));
}

TEST(DeviceChange, TagsFollowTheDeclaredOrder) {
    EXPECT_EQ(DeviceChange{DeviceChange::SetPn{}}.tag(), 0);
    EXPECT_EQ(DeviceChange{DeviceChange::SetAccount{}}.tag(), 3);
    EXPECT_EQ(DeviceChange{DeviceChange::SetNctSaltFromHistorySync{}}.tag(), 11);
    EXPECT_EQ(DeviceChange{DeviceChange::ClearServerCertChain{}}.tag(), 13);
    EXPECT_EQ(DeviceChange{DeviceChange::SetServerClientExpiration{}}.tag(), 16);
    EXPECT_EQ(DeviceChange{DeviceChange::SetReadReceiptsDisabled{}}.tag(), 19);
}

TEST(DeviceChange, ReplacesItsFields) {
    Device device = Device::generate();
    const Jid pn("15551234567", JidServer::Pn, 0, 3);
    const Jid lid("77", JidServer::Lid, 0, 3);
    apply(device, DeviceChange::SetPn{pn});
    apply(device, DeviceChange::SetLid{lid});
    apply(device, DeviceChange::SetPushName{"Ann"});
    apply(device, DeviceChange::SetAppVersion{2, 3001, 9});
    apply(device, DeviceChange::SetPropsHash{"h1"});
    apply(device, DeviceChange::SetPreKeyIds{812, 790});
    apply(device, DeviceChange::SetAdvSecretKey{{7, 7, 7}});
    apply(device, DeviceChange::SetServerCertChain{{1, 2, 3}});
    apply(device, DeviceChange::SetLidMigrated{true});
    apply(device, DeviceChange::SetServerClientExpiration{
                      ServerClientExpiration{1'800'000'000, {2, 3000, 5}}});
    apply(device, DeviceChange::SetReadReceiptsDisabled{true});
    DeviceProps props;
    props.os_version = "9.9";
    apply(device, DeviceChange::SetDeviceProps{props});

    EXPECT_EQ(device.pn, pn);
    EXPECT_EQ(device.lid, lid);
    EXPECT_EQ(device.push_name, "Ann");
    EXPECT_EQ(device.app_version_primary, 2u);
    EXPECT_EQ(device.app_version_secondary, 3001u);
    EXPECT_EQ(device.app_version_tertiary, 9u);
    EXPECT_EQ(device.app_version_last_fetched_ms, 1'700'000'000'123);  // the client's clock
    EXPECT_EQ(device.props_hash, "h1");
    EXPECT_EQ(device.next_pre_key_id, 812u);
    EXPECT_EQ(device.first_unupload_pre_key_id, 790u);
    EXPECT_EQ(device.adv_secret_key[0], 7);
    EXPECT_EQ(device.server_cert_chain, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(device.lid_migrated);
    EXPECT_EQ(device.server_client_expiration,
              (ServerClientExpiration{1'800'000'000, {2, 3000, 5}}));
    EXPECT_TRUE(device.read_receipts_disabled);
    EXPECT_EQ(device.device_props, props);
    EXPECT_EQ(client_payload::build(device).device, 3u);  // the login form now

    // Absent values clear again; an absent address makes the next payload a registration.
    apply(device, DeviceChange::SetPn{});
    apply(device, DeviceChange::SetPropsHash{});
    apply(device, DeviceChange::SetServerClientExpiration{});
    apply(device, DeviceChange::ClearServerCertChain{});
    EXPECT_FALSE(device.pn);
    EXPECT_FALSE(device.props_hash);
    EXPECT_FALSE(device.server_client_expiration);
    EXPECT_FALSE(device.server_cert_chain);
    EXPECT_TRUE(client_payload::build(device).registration_data);
}

TEST(DeviceChange, AccountIsSharedAndReleased) {
    Device device = Device::generate();
    corvana_proto::ADVSignedDeviceIdentity identity;
    identity.details = std::vector<std::uint8_t>{1, 2};
    apply(device, DeviceChange::SetAccount{identity});
    ASSERT_TRUE(device.account);
    EXPECT_EQ(*device.account, identity);

    const std::weak_ptr<const corvana_proto::ADVSignedDeviceIdentity> old = device.account;
    const Device reader = device;  // a snapshot keeps the record it saw
    apply(device, DeviceChange::SetAccount{});
    EXPECT_FALSE(device.account);
    EXPECT_FALSE(old.expired());
    EXPECT_EQ(*reader.account, identity);
}

TEST(DeviceChange, LoginCounterSaturates) {
    struct Case {
        std::uint32_t before;
        std::uint32_t after;
    };
    const Case cases[] = {{0, 1}, {2147483646, 2147483647}, {2147483647, 2147483647}};
    for (const auto& c : cases) {
        Device device;
        device.login_counter = c.before;
        apply(device, DeviceChange::IncrementLoginCounter{});
        EXPECT_EQ(device.login_counter, c.after) << c.before;
    }
}

TEST(DeviceChange, HistorySyncSaltFillsOnlyAnEmptyUnmanagedSlot) {
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        std::string_view name;
        std::optional<Bytes> salt;
        bool from_app_state;
        Bytes offered;
        std::optional<Bytes> after;
    };
    const Case cases[] = {
        {"empty slot", std::nullopt, false, {1, 2}, Bytes{1, 2}},
        {"salt already there", Bytes{9}, false, {1, 2}, Bytes{9}},
        {"app state took it over", std::nullopt, true, {1, 2}, std::nullopt},
        {"app state's salt", Bytes{9}, true, {1, 2}, Bytes{9}},
        {"empty salt offered", std::nullopt, false, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device device;
        device.nct_salt = c.salt;
        device.nct_salt_from_app_state = c.from_app_state;
        apply(device, DeviceChange::SetNctSaltFromHistorySync{c.offered});
        EXPECT_EQ(device.nct_salt, c.after);
        EXPECT_EQ(device.nct_salt_from_app_state, c.from_app_state);
    }

    // App-state sync clears the salt too, and history sync stays out after that.
    Device device;
    device.nct_salt = Bytes{5};
    apply(device, DeviceChange::SetNctSaltFromAppState{});
    EXPECT_FALSE(device.nct_salt);
    EXPECT_TRUE(device.nct_salt_from_app_state);
    apply(device, DeviceChange::SetNctSaltFromHistorySync{{1}});
    EXPECT_FALSE(device.nct_salt);
    apply(device, DeviceChange::SetNctSaltFromAppState{Bytes{3}});
    EXPECT_EQ(device.nct_salt, Bytes{3});
}

TEST(DeviceChange, CompanionPropsChangeOnlyTheGivenFields) {
    Device device = Device::generate();
    const auto old = device.companion_props;
    CompanionPropsOverride change;
    change.platform_type = CompanionProps::PlatformType::PLATFORM_TYPE_6;
    apply(device, DeviceChange::SetCompanionProps{change});

    CompanionProps expected = *old;
    expected.platform_type = CompanionProps::PlatformType::PLATFORM_TYPE_6;
    EXPECT_EQ(*device.companion_props, expected);
    // A reader holding the old record still sees the old values.
    EXPECT_EQ(old->platform_type, CompanionProps::PlatformType::PLATFORM_TYPE_0);
    EXPECT_EQ(*old, *default_companion_props());
}

TEST(DeviceChange, SignedPreKeyRotation) {
    Device device = Device::generate();
    const auto key = device.signed_pre_key.public_key;
    apply(device, DeviceChange::SetSignedPreKeyRotation{42});
    EXPECT_EQ(device.last_signed_pre_key_rotation_ms, 42);
    EXPECT_EQ(device.signed_pre_key.public_key, key);
    EXPECT_EQ(device.signed_pre_key_id, 1u);

    const auto fresh = corvana_signal::KeyPair::generate();
    corvana_signal::Signature signature{};
    signature.fill(0xAB);
    apply(device, DeviceChange::RotateSignedPreKey{2, fresh, 99, signature});
    EXPECT_EQ(device.signed_pre_key.public_key, fresh.public_key);
    EXPECT_EQ(device.signed_pre_key_id, 2u);
    EXPECT_EQ(device.signed_pre_key_signature, signature);
    EXPECT_EQ(device.last_signed_pre_key_rotation_ms, 99);
}

TEST(ClientPayload, RegistrationForm) {
    Device device = Device::generate();
    device.registration_id = 258;
    const auto payload = client_payload::build(device);
    EXPECT_FALSE(payload.user_number);
    EXPECT_FALSE(payload.device);
    EXPECT_FALSE(payload.counter_24);
    EXPECT_FALSE(payload.push_name);  // an empty name is left out
    EXPECT_EQ(payload.flag_3, false);
    EXPECT_EQ(payload.flag_33, false);
    EXPECT_FALSE(payload.flag_41);
    ASSERT_TRUE(payload.registration_data);
    const auto& reg = *payload.registration_data;
    EXPECT_EQ(reg.registration_id, (std::vector<std::uint8_t>{0, 0, 1, 2}));
    EXPECT_EQ(reg.key_type, (std::vector<std::uint8_t>{5}));
    EXPECT_EQ(reg.signed_pre_key_id, (std::vector<std::uint8_t>{0, 0, 1}));
    EXPECT_EQ(reg.identity_key->size(), 32u);
    EXPECT_EQ(reg.signed_pre_key->size(), 32u);
    EXPECT_EQ(reg.signed_pre_key_signature->size(), 64u);
    // MD5 of "2.3000.1045368834" (python3 hashlib).
    EXPECT_EQ(to_hex(*reg.build_hash), "528f6bed7f916ebe49e56631a09e37f6");
    auto props = corvana_proto::DeviceProps::decode(*reg.device_props);
    ASSERT_TRUE(props);
    EXPECT_EQ(*props, *default_companion_props());

    device.push_name = "Ann";
    EXPECT_EQ(client_payload::build(device).push_name, "Ann");
}

TEST(ClientPayload, LoginForm) {
    struct Case { std::string_view user; std::optional<std::uint64_t> username; };
    const Case cases[] = {
        {"15551234567", 15551234567u},
        {"+15551234567", 15551234567u},
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", std::nullopt},  // overflow
        {"bot.name", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        Device device = Device::generate();
        device.pn = Jid(c.user, JidServer::Pn, 0, 7);
        device.login_counter = 3;
        device.push_name = "Ann";
        const auto payload = client_payload::build(device);
        EXPECT_EQ(payload.user_number, c.username);
        EXPECT_EQ(payload.device, 7u);
        EXPECT_EQ(payload.counter_24, 3);
        EXPECT_EQ(payload.flag_3, false);
        EXPECT_EQ(payload.flag_33, true);
        EXPECT_EQ(payload.flag_41, false);
        EXPECT_FALSE(payload.registration_data);
        EXPECT_FALSE(payload.push_name);
    }
}

TEST(ClientPayload, DefaultUserAgent) {
    corvana_proto::AppVersion version;
    version.primary = 2;
    version.secondary = 3000;
    version.tertiary = 7;
    const auto payload = client_payload::user_agent(version, DeviceProps{});
    ASSERT_TRUE(payload.user_agent);
    const auto& ua = *payload.user_agent;
    EXPECT_EQ(ua.platform, corvana_proto::AgentPlatform::AGENT_PLATFORM_14);
    EXPECT_EQ(ua.app_version, version);
    EXPECT_EQ(ua.code_3, "000");
    EXPECT_EQ(ua.code_4, "000");
    EXPECT_EQ(ua.version_text, "0.1.0");
    EXPECT_EQ(ua.vendor_text, "");
    EXPECT_EQ(ua.device_text, "Desktop");
    EXPECT_EQ(ua.build_text, "0.1.0");
    EXPECT_FALSE(ua.extra_text);
    EXPECT_EQ(ua.option_10, corvana_proto::UserAgent::Option10::OPTION_10_0);
    EXPECT_EQ(ua.locale_language, "en");
    EXPECT_EQ(ua.locale_country, "US");
    EXPECT_FALSE(ua.text_13);
    ASSERT_TRUE(payload.client_info);
    EXPECT_EQ(payload.client_info->option_4, corvana_proto::ClientInfo::Option4::OPTION_4_0);
    EXPECT_FALSE(payload.client_info->text_1);
    EXPECT_EQ(payload.option_12, corvana_proto::ClientPayload::Option12::OPTION_12_1);
    EXPECT_EQ(payload.option_13, corvana_proto::ClientPayload::Option13::OPTION_13_1);
    EXPECT_FALSE(payload.user_number);

    DeviceProps without_web;
    without_web.send_web_info = false;
    without_web.phone_id = "p1";
    const auto other = client_payload::user_agent(version, without_web);
    EXPECT_FALSE(other.client_info);
    EXPECT_EQ(other.user_agent->extra_text, "p1");
}

TEST(Version, ParsesTheClientRevision) {
    struct Case { std::string_view script; std::optional<std::uint32_t> revision; };
    const Case cases[] = {
        {R"(self.x={"client_revision":1012345678,"y":2})", 1012345678u},
        {"client_revision = \xC3\xA9\xE2\x82\xAC 42;", 42u},  // any text before the digits
        {"client_revision\":4294967295", 4294967295u},
        {"client_revision\":42949672950", std::nullopt},  // does not fit
        {"client_revision and no digits", std::nullopt},
        // A manifest alone names no revision.
        {"assets-manifest-123.json", std::nullopt},
        {"assets-manifest-123.json rv123.canary", std::nullopt},
        {"nothing here", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const auto version = version::parse_client_revision(c.script);
        if (!c.revision) {
            EXPECT_FALSE(version);
            continue;
        }
        ASSERT_TRUE(version);
        EXPECT_EQ(*version, (version::AppVersion{2, 3000, *c.revision}));
    }
}

TEST(CompanionPlatform, KindAndDisplay) {
    CompanionProps props = *default_companion_props();
    props.platform_type = CompanionProps::PlatformType::PLATFORM_TYPE_6;
    props.os = "Windows";
    struct Case { std::uint8_t browser; std::optional<std::string> name; std::uint8_t kind; std::string_view text; };
    const Case cases[] = {
        {255, "  My Laptop  ", 1, "Edge (My Laptop)"},
        {12, "Box", 12, "Android (Box)"},
        {2, std::nullopt, 2, "Firefox (Windows)"},
        {255, "   ", 1, "Edge (Windows)"},                   // a blank name counts as absent
        {255, "\xE3\x80\x80\xC2\xA0", 1, "Edge (Windows)"},  // blank in Unicode's sense too
        {12,
         "\xE2\x80\x83"
         "Box\xE2\x80\xA8",
         12, "Android (Box)"},
        {8, std::nullopt, 8, "Chrome (Windows)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto [kind, text] =
            pair_code::companion_platform_display({c.browser, c.name}, props);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(text, c.text);
    }
    props.platform_type = CompanionProps::PlatformType::PLATFORM_TYPE_21;
    EXPECT_EQ(pair_code::companion_platform_display({}, props).first, 7);
    props.platform_type = CompanionProps::PlatformType::PLATFORM_TYPE_13;
    EXPECT_EQ(pair_code::companion_platform_display({}, props).first, 8);
}

TEST(DevicePlatform, WordTests) {
    EXPECT_TRUE(device_platform::mentions_ios("apple ios 17"));
    EXPECT_FALSE(device_platform::mentions_ios("iosx"));
    EXPECT_TRUE(device_platform::mentions_arch_or_cros("arch linux"));
    EXPECT_TRUE(device_platform::mentions_arch_or_cros("chrome-cros/12"));
    EXPECT_FALSE(device_platform::mentions_arch_or_cros("archlinux"));
    EXPECT_FALSE(device_platform::mentions_arch_or_cros(""));
}

}  // namespace
