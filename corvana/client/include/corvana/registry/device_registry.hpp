#pragma once

// The device registry's pieces: the keys a user is filed under, the in-process cache of device
// lists, the conversion of a stored list into device addresses, and the small records the
// registry, the user-sync refreshes and the LID migration hand back.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvana/portable_cache.hpp"
#include "corvana/registry/sender_key_device_cache.hpp"
#include "corvana_binary/jid.hpp"
#include "corvana_core/groups/group_routing_info.hpp"
#include "corvana_core/usync/usync_requests.hpp"

namespace corvana_proto {
struct Message;
}  // namespace corvana_proto

namespace corvana {

// The texts under which one user may be filed; lookups try `lid`, then `pn`.
struct DeviceRegistryKeys {
    struct LidWithPn {
        std::string lid;
        std::string pn;
        friend bool operator==(const LidWithPn&, const LidWithPn&) = default;
    };
    struct PnWithLid {
        std::string lid;
        std::string pn;
        friend bool operator==(const PnWithLid&, const PnWithLid&) = default;
    };
    struct Unknown {
        std::string user;
        friend bool operator==(const Unknown&, const Unknown&) = default;
    };
    std::variant<LidWithPn, PnWithLid, Unknown> value;

    // In lookup order: one or two texts.
    std::vector<std::string> keys() const;
    // One device of the user under the phone-number, LID, hosted and hosted-LID servers, in that
    // order; an unmapped user's text stands on all four.
    std::array<corvana_binary::Jid, 4> device_forms(std::uint16_t device) const;
    // LidWithPn { lid: "..", pn: ".." }, Unknown { user: ".." }
    std::string debug_string() const;
    friend bool operator==(const DeviceRegistryKeys&, const DeviceRegistryKeys&) = default;
};

using SharedDeviceList = std::shared_ptr<const corvana_core::SharedDeviceListRecord>;

// The server kind of a device, hosted or not, of a user addressed on `user_server`: the hosted
// kinds on the user's side of phone number and LID; any other kind stays.
corvana_binary::JidServer device_server(corvana_binary::JidServer user_server, bool hosted);

// The device addresses of a record as seen from `requested`: its user, agent and integrator, each
// device's id, and the server kind adjusted for hosted devices.
std::vector<corvana_binary::Jid> device_addresses(
    const corvana_core::SharedDeviceListRecord& record, const corvana_binary::Jid& requested);

// The in-process device-registry cache: user text to shared record.
class DeviceListCache {
  public:
    DeviceListCache(std::optional<std::uint64_t> capacity,
                    std::optional<std::chrono::nanoseconds> time_to_live);

    SharedDeviceList get_device_list(std::string_view user) const;
    void put_device_list(std::string_view user, SharedDeviceList record);
    void delete_device_list(std::string_view user);
    // Drops the lists past their time to live.
    void evict_expired() { cache_.evict_expired(); }

  private:
    PortableCache<std::string, SharedDeviceList> cache_;
};

// Who asked a user-sync refresh to be stored.
enum class SyncMode : std::uint8_t { Ordinary = 0, Authoritative = 1, GroupRefresh = 2 };

// What one pass of the Signal-state move to a LID address did.
struct SignalMigrationCounts {
    std::uint64_t sessions_migrated = 0;
    std::uint64_t session_failures = 0;
    std::uint64_t sessions_examined = 0;
    std::uint64_t identities_migrated = 0;
    std::uint64_t identities_dropped = 0;
    std::uint64_t identity_failures = 0;

    bool changed_anything() const {
        return sessions_migrated != 0 || identities_migrated != 0 || identities_dropped != 0;
    }
    friend bool operator==(const SignalMigrationCounts&, const SignalMigrationCounts&) = default;
};

// A user-sync device answer as the refreshes read it.
using DeviceSyncResult = corvana_core::DeviceQueryResult;

// What learning one LID pair of a user-sync answer came to.
struct LearnedMapping {
    struct Unchanged {};
    struct Learned {
        std::string lid;
        std::string phone_number;
        std::int64_t created_at = 0;
        corvana_core::LearningSource source{};
        bool first_lid = false;
    };
    struct Reconcile {
        std::string phone_number;
    };
    std::variant<Unchanged, Learned, Reconcile> value;
};

}  // namespace corvana
