#pragma once

// The key work against the service's key desk, without a connection: each info-query is turned
// into its stanza, answered by the desk, and the answer classified as the client does. A store in
// memory, a fresh device, virtual time, and every log record kept.

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "corvana/client/persistence.hpp"
#include "corvana/prekeys/prekeys.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/device/device.hpp"
#include "corvana_core/request/info_query.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "corvana_runtime/time.hpp"
#include "corvana_signal/store/record_helpers.hpp"
#include "mivo_test_service/fake_service_prekeys.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "mivo_test_service/memory_backend.hpp"

namespace corvana::testing {

struct KeyBench {
    using Node = corvana_binary::Node;

    corvana_runtime::TestRuntime runtime;
    mivo_test_service::LogCapture logs;
    std::shared_ptr<mivo_test_service::MemoryBackend> backend =
        std::make_shared<mivo_test_service::MemoryBackend>();
    std::shared_ptr<PersistenceManager> persistence;
    std::shared_ptr<mivo_test_service::PreKeyDesk> desk =
        std::make_shared<mivo_test_service::PreKeyDesk>();
    prekeys::PrekeyLock lock;
    corvana_runtime::Mutex rotation_lock;
    bool connected = true;
    bool report_errors = true;
    // Answers given instead of the desk's, in order.
    std::vector<Node> scripted;
    std::vector<Node> sent;
    prekeys::KeyServices services;

    explicit KeyBench(corvana_core::Device device = corvana_core::Device::generate()) {
        corvana_runtime::time::install(runtime.time_provider());
        persistence = std::make_shared<PersistenceManager>(std::move(device), backend);
        wire();
    }
    // The key work on another store; `backend` then stays unused.
    void use_store(std::shared_ptr<corvana_core::Backend> store) {
        persistence = std::make_shared<PersistenceManager>(*persistence->device(), std::move(store));
        wire();
    }
    void wire() {
        services.runtime = &runtime;
        services.persistence = persistence;
        services.send_iq = [this](corvana_core::InfoQuery query) { return send(std::move(query)); };
        services.connected = [this] { return connected; };
        services.report_server_errors = [this] { return report_errors; };
    }
    ~KeyBench() { corvana_runtime::time::install(std::make_shared<corvana_runtime::SystemTime>()); }

    corvana_runtime::Task<prekeys::IqAnswer> send(corvana_core::InfoQuery query) {
        static const corvana_core::RequestIdSource ids{
            "t", std::make_shared<std::atomic<std::uint64_t>>(0)};
        Node node = std::move(query).to_node(ids, std::nullopt);
        sent.push_back(node);
        std::optional<Node> answer;
        if (!scripted.empty()) {
            answer = std::move(scripted.front());
            scripted.erase(scripted.begin());
        } else {
            answer = desk->answer(node);
        }
        if (!answer)
            co_return std::unexpected(corvana_core::IqError{corvana_core::IqError::Timeout{}});
        auto shared = std::make_shared<const Node>(std::move(*answer));
        if (auto ok = corvana_core::iq::check_response(shared->as_ref()); !ok) {
            co_return std::unexpected(
                corvana_core::IqError::from_core(std::move(ok.error()), shared));
        }
        co_return shared;
    }

    prekeys::Result upload(std::uint64_t count, bool allow_regenerate = true) {
        return runtime.block_on([](KeyBench& b, std::uint64_t n,
                                   bool regenerate) -> corvana_runtime::Task<prekeys::Result> {
            auto held = co_await b.lock.lock();
            co_return co_await prekeys::upload_prekeys(b.services, held, n, regenerate);
        }(*this, count, allow_regenerate));
    }
    // A forced upload that keeps retrying in the background; `out` is set when it ends.
    void start_forced_upload(std::optional<prekeys::Result>& out) {
        runtime.spawn_detached(
            [](KeyBench& b, std::optional<prekeys::Result>& result) -> corvana_runtime::Task<void> {
                result = co_await prekeys::upload_prekeys_if_needed(b.services, b.lock,
                                                                    std::nullopt, true);
            }(*this, out));
    }
    prekeys::Result check_digest() {
        return runtime.block_on(prekeys::check_prekey_digest(services, lock));
    }
    prekeys::Result rotate() {
        return runtime.block_on(prekeys::rotate_signed_pre_key(services, rotation_lock));
    }

    const corvana_core::Device& device() const { return *persistence->device(); }
    void set_counters(std::uint32_t next, std::uint32_t first) {
        persistence->apply({corvana_core::DeviceChange::SetPreKeyIds{next, first}});
    }
    // Stored pre-keys with fresh key pairs, not uploaded.
    void store_keys(std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t id = from; id < to; ++id) {
            corvana_core::RecordBytes record;
            corvana_signal::write_pre_key_record(id, corvana_signal::KeyPair::generate(), record);
            backend->prekeys[id] = {std::move(record), false};
        }
    }
    std::vector<std::uint32_t> last_upload_ids() const {
        auto all = desk->uploads();
        return all.empty() ? std::vector<std::uint32_t>{} : all.back();
    }
    std::size_t logged(corvana_runtime::log::Level level, std::string_view text) const {
        return logs.count(level, text);
    }
};

inline std::vector<std::uint32_t> id_range(std::uint32_t from, std::uint32_t to) {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id = from; id < to; ++id) ids.push_back(id);
    return ids;
}

}  // namespace corvana::testing
