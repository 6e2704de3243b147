#pragma once

// The local key material the Signal layer reads from the device record, and the account's own
// one-time and signed pre-keys as they move between their protocol form and the store.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "corvana_core/device/device.hpp"
#include "corvana_core/store/signal_record_store.hpp"
#include "corvana_proto/schema/signal.hpp"
#include "corvana_runtime/runtime.hpp"
#include "corvana_runtime/time.hpp"
#include "corvana_signal/error.hpp"

namespace corvana_core {

// Where the Signal layer gets the current device record and the store that record belongs to.
// Each call hands out a snapshot: a later change of the record is seen by the next call only.
class DeviceSnapshotSource {
public:
    struct Snapshot {
        std::shared_ptr<const Device> device;
        std::shared_ptr<SignalRecordStore> store;
    };
    virtual ~DeviceSnapshotSource() = default;
    virtual corvana_runtime::Task<Snapshot> device_snapshot() = 0;
};

namespace device_keys {

using PreKeyRecord = corvana_proto::signal_proto::PreKeyRecordStructure;
using SignedPreKeyRecord = corvana_proto::signal_proto::SignedPreKeyRecordStructure;

// None when no row is stored, or when the row is neither a record nor a bare 32-byte private key
// of the older stored form.
corvana_runtime::Task<SignalStoreResult<std::optional<PreKeyRecord>>> load_pre_key(
    SignalRecordStore& store, std::uint32_t id);
corvana_runtime::Task<SignalStoreResult<void>> store_pre_key(SignalRecordStore& store,
                                                             std::uint32_t id,
                                                             const PreKeyRecord& record,
                                                             bool uploaded);

// The signed pre-key: the device's current one is built from the record, stamped `now`; any
// other id is read from the store. A row that does not decode is a failure.
struct SignedPreKeyLoadError {
    std::variant<StoreError, corvana_proto::DecodeError> kind;
    std::string to_string() const;
};
corvana_runtime::Task<std::expected<std::optional<SignedPreKeyRecord>, SignedPreKeyLoadError>>
load_signed_pre_key(const Device& device, SignalRecordStore& store, std::uint32_t id,
                    const corvana_runtime::TimeProvider& clock);

corvana_runtime::Task<SignalStoreResult<bool>> has_stored_session(SignalRecordStore& store,
                                                                  std::string address);

}  // namespace device_keys
}  // namespace corvana_core
