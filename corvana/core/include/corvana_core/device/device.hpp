#pragma once

// The protocol client's record of its own linked device: its keys, the ids the service knows it
// by, its addresses once linked, and what it announces about itself.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_proto/schema/client_payload.hpp"
#include "corvana_proto/schema/device_identity.hpp"
#include "corvana_signal/keys.hpp"

namespace corvana_runtime {
class TimeProvider;
}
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

// The client expiration the server announced: the deadline and the client version it concerns.
struct ServerClientExpiration {
    std::int64_t expires_at = 0;
    std::array<std::uint32_t, 3> version{};
    friend bool operator==(const ServerClientExpiration&, const ServerClientExpiration&) = default;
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
    // The signed device identity received at pairing; shared with readers, never changed in place.
    std::shared_ptr<const corvana_proto::ADVSignedDeviceIdentity> account;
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
    // App-state sync manages `nct_salt`; history sync no longer fills it.
    bool nct_salt_from_app_state = false;
    bool server_has_prekeys = false;
    std::optional<std::vector<std::uint8_t>> server_cert_chain;
    std::uint32_t login_counter = 0;
    bool lid_migrated = false;
    std::int64_t last_signed_pre_key_rotation_ms = 0;
    bool read_receipts_disabled = false;
    std::optional<ServerClientExpiration> server_client_expiration;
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

// One change of the device record, as client components ask the persistence manager for it. Each
// alternative replaces one field or one group of fields; the alternative's index is its tag.
struct DeviceChange {
    struct SetPn {
        std::optional<corvana_binary::Jid> pn;
    };
    struct SetLid {
        std::optional<corvana_binary::Jid> lid;
    };
    struct SetPushName {
        std::string push_name;
    };
    struct SetAccount {
        std::optional<corvana_proto::ADVSignedDeviceIdentity> account;
    };
    // Also records when the version was fetched, from the client's clock.
    struct SetAppVersion {
        std::uint32_t primary = 0;
        std::uint32_t secondary = 0;
        std::uint32_t tertiary = 0;
    };
    struct SetCompanionProps {
        CompanionPropsOverride change;
    };
    struct SetDeviceProps {
        DeviceProps props;
    };
    struct SetPropsHash {
        std::optional<std::string> hash;
    };
    struct SetPreKeyIds {
        std::uint32_t next_pre_key_id = 0;
        std::uint32_t first_unupload_pre_key_id = 0;
    };
    struct SetAdvSecretKey {
        std::array<std::uint8_t, 32> key{};
    };
    // The salt as app-state sync holds it (absent clears it); from then on app-state sync owns it.
    struct SetNctSaltFromAppState {
        std::optional<std::vector<std::uint8_t>> salt;
    };
    // A salt from history sync, kept only where there is none yet and app-state sync has not
    // taken the salt over; an empty one is ignored.
    struct SetNctSaltFromHistorySync {
        std::vector<std::uint8_t> salt;
    };
    struct SetServerCertChain {
        std::vector<std::uint8_t> chain;
    };
    // The next connection then does a full handshake.
    struct ClearServerCertChain {};
    // Saturates at 2147483647.
    struct IncrementLoginCounter {};
    struct SetLidMigrated {
        bool migrated = false;
    };
    // Absent when the server withdrew the deadline.
    struct SetServerClientExpiration {
        std::optional<ServerClientExpiration> expiration;
    };
    struct RotateSignedPreKey {
        std::uint32_t id = 0;
        corvana_signal::KeyPair key_pair;
        std::int64_t rotated_at_ms = 0;
        corvana_signal::Signature signature{};
    };
    // Moves the rotation schedule; the signed pre-key stays.
    struct SetSignedPreKeyRotation {
        std::int64_t rotated_at_ms = 0;
    };
    struct SetReadReceiptsDisabled {
        bool disabled = false;
    };

    std::variant<SetPn, SetLid, SetPushName, SetAccount, SetAppVersion, SetCompanionProps,
                 SetDeviceProps, SetPropsHash, SetPreKeyIds, SetAdvSecretKey,
                 SetNctSaltFromAppState, SetNctSaltFromHistorySync, SetServerCertChain,
                 ClearServerCertChain, IncrementLoginCounter, SetLidMigrated,
                 SetServerClientExpiration, RotateSignedPreKey, SetSignedPreKeyRotation,
                 SetReadReceiptsDisabled>
        kind;

    std::uint8_t tag() const { return static_cast<std::uint8_t>(kind.index()); }

    // Applies the change; runs under the device's lock and cannot fail. `clock` stamps a version
    // change.
    static void apply(Device& device, DeviceChange change,
                      const corvana_runtime::TimeProvider& clock);
    static void apply(Device& device, DeviceChange change);
};

}  // namespace corvana_core
