#include <algorithm>
#include <utility>

#include "corvana/prekeys/prekeys.hpp"
#include "corvana_core/prekeys/prekey_iqs.hpp"
#include "corvana_proto/schema/signal.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_signal/store/record_helpers.hpp"

namespace corvana::prekeys {

namespace log = corvana_runtime::log;
using corvana_core::DeviceChange;
using corvana_runtime::Error;
using corvana_runtime::Task;

namespace {

constexpr std::uint64_t id_space_end = 0x1000000;  // one past the highest id
constexpr std::uint64_t max_backoff_seconds = 610;

struct FreshKeys {
    std::vector<std::pair<std::uint32_t, corvana_core::RecordBytes>> records;
    std::vector<corvana_core::prekeys::PreKeyPublic> items;
};

UploadPlan window_restart(std::uint32_t count) {
    return {1, 0, count, 1, count + 1};
}

std::unexpected<Error> upload_failure(std::string text) {
    return std::unexpected(Error(std::move(text)));
}

template <class E>
std::unexpected<Error> upload_failure(std::string text, E cause) {
    return std::unexpected(Error::with_source(std::move(text), std::move(cause)));
}

DeviceChange window_counters(std::uint32_t next, std::uint32_t first_unuploaded) {
    return DeviceChange{DeviceChange::SetPreKeyIds{next, first_unuploaded}};
}

}  // namespace

Task<PrekeyLock::Guard> PrekeyLock::lock() {
    auto inner = co_await mutex_.lock();
    co_return Guard(std::move(inner), *this);
}

std::optional<PrekeyLock::Guard> PrekeyLock::try_lock() {
    auto inner = mutex_.try_lock();
    if (!inner) return std::nullopt;
    return Guard(std::move(*inner), *this);
}

void PrekeyLock::note_upload(const Guard& held) {
    held.owner_->uploads_.fetch_add(1, std::memory_order_acq_rel);
}

std::uint32_t clamp_upload_count(std::uint64_t wanted) {
    return static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(wanted, min_upload_count, max_upload_count));
}

UploadPlan plan_upload(std::uint32_t first_unuploaded, std::uint32_t next_id,
                       std::uint32_t highest_stored, std::uint32_t count) {
    const std::uint64_t w = first_unuploaded;
    const std::uint64_t c = next_id;
    const std::uint64_t n = count;
    if (w >= 1 && w <= c) {
        if (w + n > id_space_end) return window_restart(count);
        if (n <= c - w) return {first_unuploaded, count, 0, next_id, next_id};
        const std::uint64_t reused = c - w;
        const std::uint64_t fresh = n - reused;
        if (c + fresh > id_space_end) return window_restart(count);
        return {first_unuploaded, static_cast<std::uint32_t>(reused),
                static_cast<std::uint32_t>(fresh), next_id, static_cast<std::uint32_t>(c + fresh)};
    }
    const std::uint64_t base =
        c == 0 ? highest_stored : std::max<std::uint64_t>(c - 1, highest_stored);
    std::uint64_t start = base % max_key_id + 1;
    if (start + n > id_space_end) start = 1;
    return {static_cast<std::uint32_t>(start), 0, count, static_cast<std::uint32_t>(start),
            static_cast<std::uint32_t>(start + n)};
}

std::chrono::seconds UploadBackoff::next() {
    const std::uint64_t delay = std::min(a_, max_backoff_seconds);
    const std::uint64_t sum = a_ + b_;
    a_ = b_;
    b_ = std::min(sum, max_backoff_seconds);
    return std::chrono::seconds(delay);
}

Task<Result> upload_prekeys(const KeyServices& services, const PrekeyLock::Guard& held,
                            std::uint64_t count, bool allow_regenerate) {
    PersistenceManager& persistence = *services.persistence;
    const auto device = persistence.device();
    const auto store = persistence.backend();

    const std::uint32_t n = clamp_upload_count(count);
    if (n != count)
        log::warn(log_target, "wanted_pre_key_count {} out of range, clamped to {}", count, n);

    auto bounds = co_await store->get_prekey_id_bounds();
    if (!bounds)
        co_return upload_failure("failed to read the highest stored prekey id", bounds.error());
    const std::uint32_t w = device->first_unupload_pre_key_id;
    const std::uint32_t c = device->next_pre_key_id;
    if (w == 0) {
        log::info(log_target,
                  "Initialising prekey upload window (legacy counter = {}, MAX(key_id) = {})", c,
                  *bounds);
    }
    const UploadPlan plan = plan_upload(w, c, *bounds, n);

    std::vector<corvana_core::prekeys::PreKeyPublic> fresh_items;
    if (plan.fresh > 0) {
        // All arithmetic of the batch in one blocking job; its result outlives a cancelled wait.
        auto fresh = std::make_shared<std::optional<FreshKeys>>();
        auto thrown = std::make_shared<std::string>();
        std::function<void()> generate = [fresh, thrown, plan] {
            try {
                FreshKeys made;
                made.records.reserve(plan.fresh);
                made.items.reserve(plan.fresh);
                for (std::uint32_t id = plan.fresh_start; id < plan.fresh_end; ++id) {
                    const auto pair = corvana_signal::KeyPair::generate();
                    corvana_core::RecordBytes record;
                    corvana_signal::write_pre_key_record(id, pair, record);
                    made.records.emplace_back(id, std::move(record));
                    made.items.push_back({id, pair.public_key.bytes()});
                }
                *fresh = std::move(made);
            } catch (const std::exception& e) {
                *thrown = e.what();
            }
        };
        co_await services.runtime->spawn_blocking(std::move(generate));
        if (!fresh->has_value()) {
            co_return upload_failure(thrown->empty() ? "prekey generation did not run"
                                                     : "prekey generation failed: " + *thrown);
        }
        auto stored = co_await store->store_prekeys_batch(std::move((*fresh)->records), false);
        if (!stored) co_return upload_failure("failed to store new prekeys", stored.error());
        fresh_items = std::move((*fresh)->items);
        co_await persistence.update_device(window_counters(plan.fresh_end, plan.window_start));
        auto flushed = co_await persistence.flush();
        if (!flushed)
            co_return upload_failure("failed to flush prekey watermarks", flushed.error());
    }

    std::vector<corvana_core::prekeys::PreKeyPublic> items;
    std::size_t loaded_count = 0;
    if (plan.reused > 0) {
        std::vector<std::uint32_t> ids(plan.reused);
        for (std::uint32_t i = 0; i < plan.reused; ++i) ids[i] = plan.window_start + i;
        auto loaded = co_await store->load_prekeys_batch(std::move(ids));
        if (!loaded) co_return upload_failure("failed to load prekey window", loaded.error());
        loaded_count = loaded->size();
        std::stable_sort(loaded->begin(), loaded->end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [id, bytes] : *loaded) {
            auto record = corvana_signal::PreKeyRecordStructure::decode(bytes);
            if (!record) {
                log::warn(log_target, "skipping undecodable prekey record {}: {}", id,
                          record.error().to_string());
                continue;
            }
            if (!record->public_key) {
                log::warn(log_target, "skipping undecodable prekey record {}: {}", id,
                          "record missing public key");
                continue;
            }
            if (record->public_key->size() != 32) {
                log::warn(
                    log_target, "skipping undecodable prekey record {}: {}", id,
                    fmt::format("public key must be 32 bytes, got {}", record->public_key->size()));
                continue;
            }
            corvana_core::prekeys::PreKeyPublic item{id, {}};
            std::copy_n(record->public_key->begin(), 32, item.public_key.begin());
            items.push_back(item);
        }
    }

    if (plan.fresh == 0 && loaded_count == 0) {
        co_await persistence.update_device(window_counters(plan.fresh_end, plan.fresh_end));
        if (!allow_regenerate) co_return upload_failure("no prekey available to upload");
        log::warn(log_target, "prekey window [{}, {}) fully missing; collapsed, regenerating",
                  plan.window_start, plan.fresh_end);
        co_return co_await upload_prekeys(services, held, count, false);
    }

    items.insert(items.end(), fresh_items.begin(), fresh_items.end());
    if (items.empty()) co_return upload_failure("no decodable prekey available to upload");

    // Past this point the batch is never offered again, whatever the request's fate.
    const std::uint32_t abandon = std::max(items.back().id + 1, plan.window_start);
    co_await persistence.update_device(window_counters(plan.fresh_end, abandon));
    if (auto flushed = co_await persistence.flush(); !flushed) {
        co_return upload_failure("failed to flush abandon watermark", flushed.error());
    }

    corvana_core::prekeys::PreKeyUpload upload;
    upload.registration_id = device->registration_id;
    upload.identity_key = device->identity_key.public_key.bytes();
    upload.pre_keys = items;
    upload.signed_pre_key = {device->signed_pre_key_id, device->signed_pre_key.public_key.bytes(),
                             std::vector<std::uint8_t>(device->signed_pre_key_signature.begin(),
                                                       device->signed_pre_key_signature.end())};
    auto answer =
        co_await services.send_iq(corvana_core::prekeys::build_keys_node(std::move(upload)));
    if (!answer) co_return std::unexpected(Error::from(std::move(answer.error())));

    std::vector<std::uint32_t> ids;
    ids.reserve(items.size());
    for (const auto& item : items) ids.push_back(item.id);
    if (auto marked = co_await store->mark_prekeys_uploaded(std::move(ids)); !marked) {
        log::warn(log_target, "Failed to mark prekeys as uploaded: {}", marked.error().to_string());
    }
    co_await persistence.modify_device(
        [](corvana_core::Device& d) { d.server_has_prekeys = true; });
    PrekeyLock::note_upload(held);
    log::debug(log_target,
               "Successfully uploaded {} pre-keys ({} reused from the window) starting from {}.",
               items.size(), plan.reused, plan.window_start);
    co_return Result{};
}

Task<Result> upload_prekeys_if_needed(const KeyServices& services, PrekeyLock& lock,
                                      std::optional<PrekeyLock::Guard> held, bool force) {
    if (!held) held.emplace(co_await lock.lock());
    if (!force && services.persistence->device()->server_has_prekeys) co_return Result{};
    const std::uint64_t uploads_before = lock.uploads();
    UploadBackoff backoff;
    for (;;) {
        auto uploaded = co_await upload_prekeys(services, *held, services.wanted_count, true);
        if (uploaded) {
            log::info(log_target, "Pre-key upload succeeded");
            co_return Result{};
        }
        const auto delay = backoff.next();
        log::warn(log_target, "Pre-key upload failed, retrying in {}s: {}", delay.count(),
                  uploaded.error().to_string());
        // Retry receipts and digest checks take the lock while this one waits.
        held.reset();
        co_await services.runtime->sleep(delay);
        if (!services.connected()) {
            co_return std::unexpected(Error("Connection lost during pre-key upload retry"));
        }
        held.emplace(co_await lock.lock());
        // Another upload filled the server while this one waited.
        if (lock.uploads() != uploads_before) co_return Result{};
        if (!force && services.persistence->device()->server_has_prekeys) co_return Result{};
    }
}

}  // namespace corvana::prekeys
