#pragma once

// A client for tests: a fresh device over an in-memory store, on the given runtime.

#include <memory>
#include <utility>

#include "corvana/client.hpp"
#include "corvana_core/device/device.hpp"
#include "corvana_runtime/runtime.hpp"
#include "mivo_test_service/memory_backend.hpp"

namespace corvana::testing {

struct TestClient {
    std::shared_ptr<mivo_test_service::MemoryBackend> backend;
    std::shared_ptr<PersistenceManager> persistence;
    std::shared_ptr<Client> client;
    std::optional<TaskChannel::Receiver> tasks;
};

// `adjust` may fill the remaining parts (transport factory, HTTP client, hooks, cache sizes).
template <class Adjust>
TestClient make_test_client(corvana_runtime::Runtime& runtime, Adjust&& adjust) {
    TestClient made;
    made.backend = std::make_shared<mivo_test_service::MemoryBackend>();
    made.persistence =
        std::make_shared<PersistenceManager>(corvana_core::Device::generate(), made.backend);
    ClientParts parts;
    parts.runtime = &runtime;
    parts.persistence = made.persistence;
    adjust(parts);
    auto [client, tasks] = Client::create(std::move(parts));
    made.client = std::move(client);
    made.tasks.emplace(std::move(tasks));
    return made;
}

inline TestClient make_test_client(corvana_runtime::Runtime& runtime) {
    return make_test_client(runtime, [](ClientParts&) {});
}

}  // namespace corvana::testing
