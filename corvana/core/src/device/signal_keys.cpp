#include "corvana_core/device/signal_keys.hpp"

#include <algorithm>
#include <chrono>

#include <openssl/crypto.h>

#include "corvana_runtime/fatal.hpp"
#include "corvana_signal/store/record_helpers.hpp"

namespace corvana_core::device_keys {

using corvana_runtime::Task;

namespace {

// The older stored form: the private key alone. The public key is derived from the clamped key.
PreKeyRecord from_bare_private_key(std::uint32_t id, std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 32> working{};
    std::copy(bytes.begin(), bytes.end(), working.begin());
    working = corvana_signal::clamp(working);
    const corvana_signal::PrivateKey private_key(working);
    const auto public_key = private_key.public_key();
    PreKeyRecord record;
    record.id = id;
    record.public_key = std::vector<std::uint8_t>(public_key.bytes().begin(), public_key.bytes().end());
    record.private_key = std::vector<std::uint8_t>(working.begin(), working.end());
    OPENSSL_cleanse(working.data(), working.size());
    return record;
}

}  // namespace

Task<SignalStoreResult<std::optional<PreKeyRecord>>> load_pre_key(SignalRecordStore& store,
                                                                   std::uint32_t id) {
    auto loading = store.load_prekey(id);
    auto row = co_await std::move(loading);
    if (!row) co_return std::unexpected(std::move(row.error()));
    if (!*row) co_return std::optional<PreKeyRecord>{};
    const auto& bytes = **row;
    if (auto decoded = PreKeyRecord::decode(bytes)) co_return std::optional<PreKeyRecord>(std::move(*decoded));
    if (bytes.size() == 32) co_return std::optional<PreKeyRecord>(from_bare_private_key(id, bytes));
    co_return std::optional<PreKeyRecord>{};
}

Task<SignalStoreResult<void>> store_pre_key(SignalRecordStore& store, std::uint32_t id,
                                            const PreKeyRecord& record, bool uploaded) {
    auto encoded = PreKeyRecord::encode_to_vec(record);
    if (!encoded)
        co_return std::unexpected(
            StoreError{StoreError::Serialization{corvana_runtime::AnyError(encoded.error())}});
    auto storing = store.store_prekey(id, std::move(*encoded), uploaded);
    auto stored = co_await std::move(storing);
    co_return stored;
}

std::string SignedPreKeyLoadError::to_string() const {
    return std::visit([](const auto& e) { return e.to_string(); }, kind);
}

Task<std::expected<std::optional<SignedPreKeyRecord>, SignedPreKeyLoadError>> load_signed_pre_key(
    const Device& device, SignalRecordStore& store, std::uint32_t id,
    const corvana_runtime::TimeProvider& clock) {
    using Result = std::expected<std::optional<SignedPreKeyRecord>, SignedPreKeyLoadError>;
    if (id == device.signed_pre_key_id) {
        const auto now = std::chrono::system_clock::time_point(
            std::chrono::milliseconds(clock.unix_millis_now()));
        auto built = corvana_signal::build_signed_pre_key_record(
            id, device.signed_pre_key, device.signed_pre_key_signature, now);
        if (!built) corvana_runtime::fatal("time provider returned out-of-range millisecond timestamp");
        co_return Result(std::move(*built));
    }
    auto loading = store.load_signed_prekey(id);
    auto row = co_await std::move(loading);
    if (!row) co_return std::unexpected(SignedPreKeyLoadError{std::move(row.error())});
    if (!*row) co_return Result(std::nullopt);
    auto decoded = SignedPreKeyRecord::decode(**row);
    if (!decoded) co_return std::unexpected(SignedPreKeyLoadError{decoded.error()});
    co_return Result(std::move(*decoded));
}

Task<SignalStoreResult<bool>> has_stored_session(SignalRecordStore& store, std::string address) {
    auto asking = store.has_session(std::move(address));
    auto answer = co_await std::move(asking);
    co_return answer;
}

}  // namespace corvana_core::device_keys
