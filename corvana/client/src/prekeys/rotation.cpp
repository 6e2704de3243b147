#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "corvana/prekeys/prekeys.hpp"
#include "corvana_core/prekeys/prekey_iqs.hpp"
#include "corvana_proto/schema/signal.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/time.hpp"
#include "corvana_signal/store/record_helpers.hpp"

namespace corvana::prekeys {

namespace log = corvana_runtime::log;
using corvana_core::DeviceChange;
using corvana_runtime::Error;
using corvana_runtime::Task;
using SignedRecord = corvana_signal::SignedPreKeyRecordStructure;

namespace {

constexpr std::int64_t lowest_ms = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t highest_ms = std::numeric_limits<std::int64_t>::max();

template <class E>
std::unexpected<Error> rotation_failure(std::string text, E cause) {
    return std::unexpected(Error::with_source(std::move(text), std::move(cause)));
}

std::chrono::system_clock::time_point at_millis(std::int64_t ms) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

// The staged key as the record holds it: its key pair, clamped, and its signature.
struct StagedKey {
    corvana_signal::KeyPair pair;
    corvana_signal::Signature signature{};
};

std::expected<StagedKey, Error> read_staged(const corvana_core::RecordBytes& bytes) {
    auto record = SignedRecord::decode(bytes);
    if (!record)
        return std::unexpected(Error("staged record decode: " + record.error().to_string()));
    if (!record->public_key) return std::unexpected(Error("staged record missing public"));
    if (record->public_key->size() != 32) {
        return std::unexpected(Error(fmt::format(
            "staged record public key: expected 32 bytes, got {}", record->public_key->size())));
    }
    if (!record->private_key) return std::unexpected(Error("staged record missing private"));
    if (record->private_key->size() != 32) {
        return std::unexpected(Error(fmt::format(
            "staged record private key: expected 32 bytes, got {}", record->private_key->size())));
    }
    if (!record->signature) return std::unexpected(Error("staged record missing signature"));
    if (record->signature->size() != 64)
        return std::unexpected(Error("staged signature must be 64 bytes"));
    StagedKey staged;
    std::array<std::uint8_t, 32> public_key{};
    std::array<std::uint8_t, 32> private_key{};
    std::copy_n(record->public_key->begin(), 32, public_key.begin());
    std::copy_n(record->private_key->begin(), 32, private_key.begin());
    staged.pair = {corvana_signal::PublicKey(public_key),
                   corvana_signal::PrivateKey(corvana_signal::clamp(private_key))};
    std::copy_n(record->signature->begin(), 64, staged.signature.begin());
    return staged;
}

std::expected<corvana_core::RecordBytes, Error> encode_record(
    std::uint32_t id, const corvana_signal::KeyPair& pair,
    const corvana_signal::Signature& signature, std::int64_t now_ms) {
    auto record =
        corvana_signal::build_signed_pre_key_record(id, pair, signature, at_millis(now_ms));
    if (!record) return std::unexpected(Error::from(std::move(record.error())));
    auto bytes = SignedRecord::encode_to_vec(*record);
    if (!bytes) return std::unexpected(Error::from(std::move(bytes.error())));
    return std::move(*bytes);
}

}  // namespace

std::uint32_t next_signed_pre_key_id(std::uint32_t id) {
    return id < max_key_id ? id + 1 : 1;
}

std::int64_t rotation_elapsed(std::int64_t now_ms, std::int64_t last_ms) {
    std::int64_t elapsed = 0;
    if (__builtin_sub_overflow(now_ms, last_ms, &elapsed))
        return last_ms < 0 ? highest_ms : lowest_ms;
    return elapsed;
}

std::int64_t rotation_after_server_error(std::int64_t rotated_ms, std::uint16_t code) {
    std::int64_t next = rotated_ms;
    if (code >= 500) {
        std::int64_t back = 0;
        if (__builtin_sub_overflow(rotated_ms, rotation_interval_ms, &back)) back = lowest_ms;
        next = back + rotation_retry_ms;
    }
    return next == 0 ? 1 : next;
}

Task<Result> rotate_signed_pre_key(const KeyServices& services,
                                   corvana_runtime::Mutex& rotation_lock) {
    auto held = rotation_lock.try_lock();
    if (!held) co_return Result{};
    PersistenceManager& persistence = *services.persistence;

    const std::int64_t last = persistence.device()->last_signed_pre_key_rotation_ms;
    const std::int64_t now = corvana_runtime::time::unix_millis_now();
    if (last == 0) {
        co_await persistence.update_device(
            DeviceChange{DeviceChange::SetSignedPreKeyRotation{now}});
        if (auto flushed = co_await persistence.flush(); !flushed) {
            co_return rotation_failure("failed to flush rotation baseline", flushed.error());
        }
        co_return Result{};
    }
    if (rotation_elapsed(now, last) < rotation_interval_ms) co_return Result{};

    const std::int64_t rotated_at = corvana_runtime::time::unix_millis_now();
    const auto device = persistence.device();
    const auto store = persistence.backend();
    const std::uint32_t old_id = device->signed_pre_key_id;
    const std::uint32_t new_id = next_signed_pre_key_id(old_id);

    auto existing = co_await store->load_signed_prekey(new_id);
    if (!existing)
        co_return rotation_failure("failed to load staged signed pre-key", existing.error());
    StagedKey key;
    if (*existing) {
        auto staged = read_staged(**existing);
        if (!staged) co_return std::unexpected(std::move(staged.error()));
        key = std::move(*staged);
    } else {
        key.pair = corvana_signal::KeyPair::generate();
        const auto serialized = key.pair.public_key.serialize();
        key.signature = device->identity_key.private_key.calculate_signature(serialized);
        auto record = encode_record(new_id, key.pair, key.signature, rotated_at);
        if (!record) co_return std::unexpected(std::move(record.error()));
        if (auto staged = co_await store->store_signed_prekey(new_id, std::move(*record));
            !staged) {
            co_return rotation_failure("failed to stage new signed pre-key", staged.error());
        }
    }

    auto retained =
        encode_record(old_id, device->signed_pre_key, device->signed_pre_key_signature, rotated_at);
    if (!retained) co_return std::unexpected(std::move(retained.error()));
    if (auto kept = co_await store->store_signed_prekey(old_id, std::move(*retained)); !kept) {
        co_return rotation_failure("failed to retain old signed pre-key", kept.error());
    }

    corvana_core::prekeys::SignedPreKeyPublic upload{
        new_id, key.pair.public_key.bytes(),
        std::vector<std::uint8_t>(key.signature.begin(), key.signature.end())};
    auto answer = co_await services.send_iq(corvana_core::prekeys::build_rotate_iq(upload));
    if (answer) {
        co_await persistence.update_device(DeviceChange{
            DeviceChange::RotateSignedPreKey{new_id, key.pair, rotated_at, key.signature}});
        if (auto flushed = co_await persistence.flush(); !flushed) {
            co_return rotation_failure("failed to flush rotated signed pre-key", flushed.error());
        }
        if (auto dropped = co_await store->remove_signed_prekey(new_id); !dropped) {
            log::warn(rotate_log_target, "failed to drop staged signed pre-key {}: {}", new_id,
                      dropped.error().to_string());
        }
        auto entries = co_await store->load_signed_prekeys();
        if (!entries)
            co_return rotation_failure("failed to load retained signed pre-keys", entries.error());
        std::stable_sort(entries->begin(), entries->end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        for (std::size_t i = retained_signed_keys; i < entries->size(); ++i) {
            const std::uint32_t id = (*entries)[i].first;
            if (auto pruned = co_await store->remove_signed_prekey(id); !pruned) {
                log::warn(rotate_log_target, "failed to prune retained signed pre-key {}: {}", id,
                          pruned.error().to_string());
            }
        }
        co_return Result{};
    }

    const auto* server = std::get_if<corvana_core::IqError::ServerError>(&answer.error().kind);
    if (!server) {
        log::warn(
            rotate_log_target,
            "signed pre-key rotation upload failed: {}; keeping the staged key, will retry on a "
            "later connect",
            answer.error().to_string());
        co_return std::unexpected(Error::from(std::move(answer.error())));
    }
    if (server->code == 406 || server->code == 409) {
        if (auto dropped = co_await store->remove_signed_prekey(new_id); !dropped) {
            co_return rotation_failure(
                fmt::format("failed to drop rejected staged signed pre-key {}", new_id),
                dropped.error());
        }
        log::warn(
            rotate_log_target,
            "signed pre-key rotation rejected (code={}, text='{}'); discarded the rejected key, "
            "will remint on a later connect",
            server->code, server->text);
    } else {
        log::warn(
            rotate_log_target,
            "signed pre-key rotation upload rejected (code={}, text='{}'); keeping the staged "
            "key, will retry on a later connect",
            server->code, server->text);
    }
    const std::int64_t next = rotation_after_server_error(rotated_at, server->code);
    co_await persistence.update_device(DeviceChange{DeviceChange::SetSignedPreKeyRotation{next}});
    if (auto flushed = co_await persistence.flush(); !flushed) {
        log::warn(rotate_log_target, "failed to persist the signed pre-key rotation schedule: {}",
                  flushed.error().to_string());
    }
    co_return std::unexpected(Error::from(std::move(answer.error())));
}

}  // namespace corvana::prekeys
