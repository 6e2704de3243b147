#pragma once

// The one storage interface of the protocol client: five groups of operations over everything it
// keeps between runs for one linked account. Every operation is asynchronous and yields its value
// or a `StoreError`; nothing runs until it is awaited, and borrowed arguments must live until then.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "corvana_core/errors/store.hpp"
#include "corvana_core/store/app_state_store.hpp"
#include "corvana_core/store/message_secret_store.hpp"
#include "corvana_core/store/protocol_record_store.hpp"
#include "corvana_core/store/signal_record_store.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana_core {

struct Device;

template <class T>
using StoreResult = std::expected<T, StoreError>;

template <class T>
using StoreTask = corvana_runtime::Task<StoreResult<T>>;

// Page statistics of the store's database file; any field may be missing.
struct DatabaseSizeInfo {
    std::optional<std::uint64_t> cache_memory_bytes;
    std::optional<std::uint64_t> page_count;
    std::optional<std::uint64_t> freelist_count;
    std::optional<std::uint64_t> wal_bytes;
    std::optional<std::uint64_t> reserved_5;  // never filled by the SQLite store
    std::optional<std::uint64_t> reserved_6;  // never filled by the SQLite store
    friend bool operator==(const DatabaseSizeInfo&, const DatabaseSizeInfo&) = default;
};

// The account's device row and the database file's upkeep.
class DeviceRecordStore {
public:
    virtual ~DeviceRecordStore() = default;

    // Writes the whole record: inserts the row or overwrites every column of it.
    virtual StoreTask<void> save_device_data(const Device& device) = 0;
    virtual StoreTask<std::optional<Device>> load_device_data() = 0;
    virtual StoreTask<bool> device_exists() = 0;
    // Creates the row of a new, unpaired account from fresh keys; gives its id.
    virtual StoreTask<std::int32_t> create_new_device() = 0;
    // Copies the database into a new file beside it named after `name`, with `metadata` as a
    // ".json" file next to it when given.
    virtual StoreTask<void> create_snapshot(std::string name,
                                            std::optional<std::vector<std::uint8_t>> metadata) = 0;
    // Never fails: what cannot be read is missing.
    virtual corvana_runtime::Task<DatabaseSizeInfo> database_size() = 0;
    virtual StoreTask<void> maintenance() = 0;
};

// The union of the five groups, in this order; adds nothing of its own. A holder may keep a
// handle to a single group of the same object.
class Backend : public SignalRecordStore,
                public AppStateStore,
                public ProtocolRecordStore,
                public MessageSecretStore,
                public DeviceRecordStore {};

}  // namespace corvana_core
