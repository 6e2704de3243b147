#pragma once

// The protocol client's record of its own linked device: its keys, the ids the service knows it
// by, its addresses once linked, and what it announces about itself.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_proto/schema/client_payload.hpp"
#include "corvana_signal/keys.hpp"

namespace corvana_signal {
class Rng;
}

namespace corvana_core {

// The user-agent settings of a device; not persisted, rebuilt from the defaults on load.
struct DeviceProps {
    std::string device = "Desktop";
    std::string os_version = "0.1.0";
    std::string manufacturer;
    std::string locale_language = "en";
    std::string locale_country = "US";
    std::optional<std::string> phone_id;
    std::uint32_t platform = 14;
    bool send_web_info = true;
    bool passive = false;

    static DeviceProps default_props() { return {}; }
    friend bool operator==(const DeviceProps&, const DeviceProps&) = default;
};

// The properties a companion announces when it registers: the schema's device-properties record.
using CompanionProps = corvana_proto::DeviceProps;

// The process-wide default, built once: os "mivo", version 0.1.0, platform type 0, no full sync,
// and the history-sync configuration with its supported features switched on.
const std::shared_ptr<const CompanionProps>& default_companion_props();

// The fields a change of the companion properties replaces; absent ones are kept.
struct CompanionPropsOverride {
    std::optional<std::string> os;
    std::optional<corvana_proto::AppVersion> version;
    std::optional<CompanionProps::PlatformType> platform_type;
    std::optional<bool> require_full_sync;
    std::optional<corvana_proto::HistorySyncConfig> history_sync_config;
};

struct Device {
    std::optional<corvana_binary::Jid> pn;
    std::optional<corvana_binary::Jid> lid;
    std::uint32_t registration_id = 0;
    corvana_signal::KeyPair noise_key;
    corvana_signal::KeyPair identity_key;
    corvana_signal::KeyPair signed_pre_key;
    std::uint32_t signed_pre_key_id = 0;
    corvana_signal::Signature signed_pre_key_signature{};
    std::array<std::uint8_t, 32> adv_secret_key{};
    std::optional<std::vector<std::uint8_t>> account;  // the encoded signed device identity
    std::string push_name;
    std::uint32_t app_version_primary = 0;
    std::uint32_t app_version_secondary = 0;
    std::uint32_t app_version_tertiary = 0;
    std::int64_t app_version_last_fetched_ms = 0;
    std::optional<std::vector<std::uint8_t>> edge_routing_info;
    std::optional<std::string> props_hash;
    std::uint32_t next_pre_key_id = 0;
    std::uint32_t first_unupload_pre_key_id = 0;
    std::optional<std::vector<std::uint8_t>> nct_salt;
    bool server_has_prekeys = false;
    std::optional<std::vector<std::uint8_t>> server_cert_chain;
    std::uint32_t login_counter = 0;
    bool lid_migrated = false;
    std::int64_t last_signed_pre_key_rotation_ms = 0;
    bool read_receipts_disabled = false;
    std::optional<std::string> server_client_expiration;
    DeviceProps device_props;
    // Shared between snapshots; never changed in place.
    std::shared_ptr<const CompanionProps> companion_props = default_companion_props();

    // A new, unregistered device with fresh keys from the system generator.
    static Device generate();
    // The same with a given generator and the current time in milliseconds.
    static Device generate(corvana_signal::Rng& rng, std::int64_t now_ms);

    // Replaces the given fields in a copy of the companion properties; holders of the old value
    // keep it.
    void set_companion_props(const CompanionPropsOverride& change);
};

}  // namespace corvana_core
