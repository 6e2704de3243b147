#pragma once

// The app-state group of the client's store: sync keys, each collection's version and hash
// state, and the value MACs of each collection's current values. Every operation is asynchronous
// and yields its value or a `StoreError`; nothing runs until it is awaited. Keys and versions are
// kept in the protocol-buffers encodings below, so a stored value that no longer decodes reads as
// absent and is fetched or rebuilt again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "corvana_core/errors/store.hpp"
#include "corvana_proto/error.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana_core {

template <class T>
using AppStateTask = corvana_runtime::Task<std::expected<T, StoreError>>;

using AppStateBytes = std::vector<std::uint8_t>;

// One app-state sync key as the primary device shared it.
struct AppStateSyncKey {
    AppStateBytes key_data;     // 32 bytes
    AppStateBytes fingerprint;  // opaque
    std::int64_t timestamp = 0;
    friend bool operator==(const AppStateSyncKey&, const AppStateSyncKey&) = default;
};

// The state one app-state collection has reached.
struct HashState {
    std::uint64_t version = 0;
    std::array<std::uint8_t, 128> hash{};
    std::map<std::string, AppStateBytes> entry_map;
    // The integrity hash diverged while the patches stayed authentic: the snapshot MAC check is
    // skipped while it is set.
    bool lthash_diverged = false;
    bool flag_5 = false;
    friend bool operator==(const HashState&, const HashState&) = default;
};

// The value MAC stored for one index MAC of a collection.
struct AppStateMutationMac {
    AppStateBytes index_mac;
    AppStateBytes value_mac;
    friend bool operator==(const AppStateMutationMac&, const AppStateMutationMac&) = default;
};

using IndexMac = std::array<std::uint8_t, 32>;

struct IndexMacHash {
    std::size_t operator()(const IndexMac& mac) const noexcept {
        // Index MACs are MAC outputs already: their first bytes spread well.
        std::size_t h = 0;
        for (std::size_t i = 0; i < sizeof(std::size_t); ++i) h = (h << 8) | mac[i];
        return h;
    }
};

using ValueMacMap = std::unordered_map<IndexMac, AppStateBytes, IndexMacHash>;

// A stored key or version blob that does not decode.
struct AppStateBlobError {
    // A decoded field of the wrong length: "{field}: expected {expected} bytes, got {got}".
    struct WrongLength {
        std::string_view field;  // a literal
        std::size_t expected = 0;
        std::size_t got = 0;
        friend bool operator==(const WrongLength&, const WrongLength&) = default;
    };
    std::variant<corvana_proto::DecodeError, WrongLength> kind;

    std::string to_string() const;
    friend bool operator==(const AppStateBlobError&, const AppStateBlobError&) = default;
};

// The sync key blob: field 1 key bytes and field 2 fingerprint when not empty, field 3 the
// timestamp's bits as a varint when not 0.
std::expected<AppStateBytes, corvana_proto::EncodeError> encode_sync_key(
    const AppStateSyncKey& key);
std::expected<AppStateSyncKey, AppStateBlobError> decode_sync_key(
    std::span<const std::uint8_t> blob);

// The version blob: field 1 version when not 0, field 2 the 128 hash bytes always, field 3 one
// (key, value) message per map entry with both fields always written, fields 4 and 5 the markers
// as 1 when set.
std::expected<AppStateBytes, corvana_proto::EncodeError> encode_hash_state(const HashState& state);
std::expected<HashState, AppStateBlobError> decode_hash_state(std::span<const std::uint8_t> blob);

class AppStateStore {
  public:
    virtual ~AppStateStore() = default;

    // Sync keys by key id; one that no longer decodes reads as none.
    virtual AppStateTask<std::optional<AppStateSyncKey>> get_sync_key(AppStateBytes key_id) = 0;
    virtual AppStateTask<void> set_sync_key(AppStateBytes key_id, AppStateSyncKey key) = 0;

    // A collection's state; one that no longer decodes reads as none, a collection never synced.
    virtual AppStateTask<std::optional<HashState>> get_app_state_version(std::string name) = 0;
    virtual AppStateTask<void> delete_app_state_version(std::string name) = 0;
    virtual AppStateTask<void> set_app_state_version(std::string name, HashState state) = 0;

    // Value MACs by collection and index MAC; every row written carries `version`.
    virtual AppStateTask<void> put_app_state_mutation_macs(
        std::string name, std::uint64_t version, std::vector<AppStateMutationMac> macs) = 0;
    virtual AppStateTask<std::optional<AppStateBytes>> get_app_state_mutation_mac(
        std::string name, AppStateBytes index_mac) = 0;
    // Only the stored ones; a stored index MAC that is not 32 bytes long is never part of it.
    virtual AppStateTask<ValueMacMap> get_app_state_mutation_macs_batch(
        std::string name, std::vector<IndexMac> index_macs) = 0;
    virtual AppStateTask<void> delete_app_state_mutation_macs(
        std::string name, std::vector<AppStateBytes> index_macs) = 0;
    // One patch whole or not at all: the new state, then the removals, then the additions at
    // the state's version (so an index MAC in both lists ends up stored).
    virtual AppStateTask<void> commit_app_state_patch(std::string name, HashState state,
                                                      std::vector<AppStateBytes> removed,
                                                      std::vector<AppStateMutationMac> added) = 0;
    virtual AppStateTask<void> clear_mutation_macs(std::string name) = 0;
    // The greatest key id (bytes compared unsigned, a prefix first) whose key decodes.
    virtual AppStateTask<std::optional<AppStateBytes>> get_latest_sync_key_id() = 0;
};

}  // namespace corvana_core

template <>
struct fmt::formatter<corvana_core::AppStateBlobError> : fmt::formatter<std::string_view> {
    auto format(const corvana_core::AppStateBlobError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
