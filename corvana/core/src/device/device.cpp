#include "corvana_core/device/device.hpp"

#include <limits>

#include "corvana_runtime/overloaded.hpp"
#include "corvana_runtime/time.hpp"
#include "corvana_signal/rng.hpp"
#include "corvana_signal/xeddsa.hpp"

namespace corvana_core {

namespace {

std::shared_ptr<const CompanionProps> build_default_companion_props() {
    auto props = std::make_shared<CompanionProps>();
    props->os = "mivo";
    auto& version = props->version.emplace();
    version.primary = 0;
    version.secondary = 1;
    version.tertiary = 0;
    props->platform_type = CompanionProps::PlatformType::PLATFORM_TYPE_0;
    props->require_full_sync = false;
    auto& sync = props->history_sync_config.emplace();
    sync.inline_initial_payload_in_e2_ee_msg = true;
    sync.support_call_log_history = true;
    sync.support_bot_user_agent_chat_history = true;
    sync.support_cag_reactions_and_polls = true;
    sync.support_biz_hosted_msg = true;
    sync.support_recent_sync_chunk_message_count_tuning = true;
    sync.support_hosted_group_msg = true;
    sync.support_fbid_bot_chat_history = true;
    sync.support_message_association = true;
    sync.support_group_history = true;
    sync.support_manus_history = true;
    sync.support_hatch_history = true;
    return props;
}

// Uniform in 1..2147483647: 31 random bits, the one value past the range drawn again.
std::uint32_t draw_registration_id(corvana_signal::Rng& rng) {
    for (;;) {
        std::array<std::uint8_t, 4> bytes{};
        rng.fill(bytes);
        const std::uint32_t value =
            (std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
             std::uint32_t{bytes[2]} << 8 | bytes[3]) &
            0x7FFFFFFF;
        if (value != 0x7FFFFFFF) return value + 1;
    }
}

}  // namespace

const std::shared_ptr<const CompanionProps>& default_companion_props() {
    static const std::shared_ptr<const CompanionProps> props = build_default_companion_props();
    return props;
}

Device Device::generate() {
    return generate(corvana_signal::system_rng(), corvana_runtime::time::unix_millis_now());
}

Device Device::generate(corvana_signal::Rng& rng, std::int64_t now_ms) {
    Device device;
    device.identity_key = corvana_signal::KeyPair::generate(rng);
    device.signed_pre_key = corvana_signal::KeyPair::generate(rng);
    const auto signed_public = device.signed_pre_key.public_key.serialize();
    device.signed_pre_key_signature =
        corvana_signal::xeddsa::sign(device.identity_key.private_key, signed_public, rng);
    rng.fill(device.adv_secret_key);
    device.registration_id = draw_registration_id(rng);
    device.noise_key = corvana_signal::KeyPair::generate(rng);
    device.signed_pre_key_id = 1;
    device.app_version_primary = 2;
    device.app_version_secondary = 3000;
    device.app_version_tertiary = 1045368834;
    device.next_pre_key_id = 1;
    device.last_signed_pre_key_rotation_ms = now_ms;
    return device;
}

void Device::set_companion_props(const CompanionPropsOverride& change) {
    auto props = std::make_shared<CompanionProps>(*companion_props);
    if (change.os) props->os = *change.os;
    if (change.version) props->version = *change.version;
    if (change.platform_type) props->platform_type = *change.platform_type;
    if (change.require_full_sync) props->require_full_sync = *change.require_full_sync;
    if (change.history_sync_config) props->history_sync_config = *change.history_sync_config;
    companion_props = std::move(props);
}

static_assert(std::variant_size_v<decltype(DeviceChange::kind)> == 20);

void DeviceChange::apply(Device& device, DeviceChange change) {
    apply(device, std::move(change), corvana_runtime::time::provider());
}

void DeviceChange::apply(Device& device, DeviceChange change,
                         const corvana_runtime::TimeProvider& clock) {
    std::visit(
        corvana_runtime::Overloaded{
            [&](SetPn& c) { device.pn = std::move(c.pn); },
            [&](SetLid& c) { device.lid = std::move(c.lid); },
            [&](SetPushName& c) { device.push_name = std::move(c.push_name); },
            [&](SetAccount& c) {
                if (c.account)
                    device.account = std::make_shared<const corvana_proto::ADVSignedDeviceIdentity>(
                        std::move(*c.account));
                else
                    device.account.reset();
            },
            [&](SetAppVersion& c) {
                device.app_version_primary = c.primary;
                device.app_version_secondary = c.secondary;
                device.app_version_tertiary = c.tertiary;
                device.app_version_last_fetched_ms = clock.unix_millis_now();
            },
            [&](SetCompanionProps& c) { device.set_companion_props(c.change); },
            [&](SetDeviceProps& c) { device.device_props = std::move(c.props); },
            [&](SetPropsHash& c) { device.props_hash = std::move(c.hash); },
            [&](SetPreKeyIds& c) {
                device.next_pre_key_id = c.next_pre_key_id;
                device.first_unupload_pre_key_id = c.first_unupload_pre_key_id;
            },
            [&](SetAdvSecretKey& c) { device.adv_secret_key = c.key; },
            [&](SetNctSaltFromAppState& c) {
                device.nct_salt = std::move(c.salt);
                device.nct_salt_from_app_state = true;
            },
            [&](SetNctSaltFromHistorySync& c) {
                if (device.nct_salt || device.nct_salt_from_app_state || c.salt.empty()) return;
                device.nct_salt = std::move(c.salt);
            },
            [&](SetServerCertChain& c) { device.server_cert_chain = std::move(c.chain); },
            [&](ClearServerCertChain&) { device.server_cert_chain.reset(); },
            [&](IncrementLoginCounter&) {
                constexpr std::uint32_t max = std::numeric_limits<std::int32_t>::max();
                if (device.login_counter < max) ++device.login_counter;
            },
            [&](SetLidMigrated& c) { device.lid_migrated = c.migrated; },
            [&](SetServerClientExpiration& c) { device.server_client_expiration = c.expiration; },
            [&](RotateSignedPreKey& c) {
                device.signed_pre_key = std::move(c.key_pair);
                device.signed_pre_key_id = c.id;
                device.signed_pre_key_signature = c.signature;
                device.last_signed_pre_key_rotation_ms = c.rotated_at_ms;
            },
            [&](SetSignedPreKeyRotation& c) {
                device.last_signed_pre_key_rotation_ms = c.rotated_at_ms;
            },
            [&](SetReadReceiptsDisabled& c) { device.read_receipts_disabled = c.disabled; },
        },
        change.kind);
}

}  // namespace corvana_core
