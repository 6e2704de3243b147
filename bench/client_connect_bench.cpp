// How long a client takes from connect to logged in against the scripted service (full XX and
// resumed IK handshakes), beside the bare Noise handshake on the same in-memory loopback, so the
// client's own share shows.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <optional>

#include "corvana/client.hpp"
#include "corvana/client/lifecycle.hpp"
#include "corvana/client/persistence.hpp"
#include "corvana_core/handshake/runner.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "corvana_runtime/time.hpp"
#include "mivo_test_service/fake_service.hpp"
#include "mivo_test_service/memory_backend.hpp"

namespace {

using corvana_runtime::Task;
using mivo_test_service::FakeService;

const corvana_binary::Jid account("15550001", corvana_binary::JidServer::Pn, 0, 3);

enum class Pattern { Xx, Ik };

// The service expects the account's logins and answers them with "success" naming its LID.
mivo_test_service::ServiceOptions service_options() {
    mivo_test_service::ServiceOptions options;
    options.account = account;
    options.account_lid = corvana_binary::Jid("208807", corvana_binary::JidServer::Lid, 0, 3);
    return options;
}

corvana_core::Device linked_device() {
    auto device = corvana_core::Device::generate();
    device.pn = account;
    return device;
}

// The handshake alone: open a loopback transport, run the Noise handshake, close the transport.
struct BareHandshake {
    corvana_runtime::TestRuntime runtime;
    std::shared_ptr<FakeService> service = FakeService::create(runtime, service_options());
    std::shared_ptr<mivo_test_service::LoopbackTransportFactory> factory =
        service->transport_factory();
    std::shared_ptr<corvana::PersistenceManager> persistence =
        std::make_shared<corvana::PersistenceManager>(
            linked_device(), std::make_shared<mivo_test_service::MemoryBackend>());
    std::atomic<std::uint32_t> ik_failures{0};
    bool full = false;  // never resume

    // One handshake; the device learns the service's chain from a full one.
    bool once() {
        return runtime.block_on([](BareHandshake& self) -> Task<bool> {
            auto opened = co_await self.factory->connect();
            if (!opened) co_return false;
            auto persistence = self.persistence;
            corvana_core::handshake::HandshakeContext context{
                .runtime = self.runtime,
                .events = opened->events,
                .ik_failures = self.ik_failures,
                .clock = corvana_runtime::time::provider(),
                .update_device = [persistence](corvana_core::DeviceChange change) -> Task<void> {
                    return persistence->update_device(std::move(change));
                },
                .root_key = self.service->root_key(),
                .full_handshake = self.full,
            };
            const auto device = self.persistence->device();
            auto outcome = co_await corvana_core::handshake::run_handshake(context, *device,
                                                                           opened->transport);
            co_await opened->transport->disconnect();
            co_return outcome.has_value();
        }(*this));
    }
};

void bare_handshake(benchmark::State& state) {
    const auto pattern = static_cast<Pattern>(state.range(0));
    BareHandshake bench;
    bench.full = pattern == Pattern::Xx;
    // Without a chain the first handshake is a full one and stores the chain for IK.
    if (pattern == Pattern::Ik && !bench.once()) {
        state.SkipWithError("the first handshake failed");
        return;
    }
    for (auto _ : state) {
        if (!bench.once()) {
            state.SkipWithError("handshake failed");
            return;
        }
        bench.runtime.run_until_idle();
    }
}

// A whole client: each iteration ends the connection as the client does before an expected
// reconnect and connects again, through the run loop, until the service's "success" has logged
// the new connection in.
struct ClientConnect {
    ClientConnect() {
        corvana_runtime::time::install(runtime.time_provider());
        // The service answers the post-login queries with empty results; their warnings are
        // not what is measured.
        corvana_runtime::log::set_level(corvana_runtime::log::Level::Error);
    }
    ~ClientConnect() {
        if (client) runtime.block_on(client->disconnect());
        client.reset();
        runtime.run_until_idle();
        corvana_runtime::time::install(std::make_shared<corvana_runtime::SystemTime>());
    }

    bool start(Pattern pattern) {
        corvana::ClientParts parts;
        parts.runtime = &runtime;
        parts.persistence = std::make_shared<corvana::PersistenceManager>(
            linked_device(), std::make_shared<mivo_test_service::MemoryBackend>());
        parts.transport_factory = service->transport_factory();
        parts.server_root_key = service->root_key();
        parts.version_override = corvana_core::version::AppVersion{2, 3000, 1};
        auto [made, tasks] = corvana::Client::create(std::move(parts));
        client = std::move(made);
        task_channel.emplace(std::move(tasks));
        if (pattern == Pattern::Xx) client->set_full_handshake(true);
        runtime.spawn_detached(
            [](std::shared_ptr<corvana::Client> c) -> Task<void> { co_await c->run(); }(client));
        runtime.run_until_idle();
        return client->is_logged_in();
    }

    bool reconnect() {
        const auto before = service->connection_count();
        runtime.block_on(client->reconnect_after_expected_disconnect());
        runtime.run_until_idle();
        return service->connection_count() == before + 1 && client->is_logged_in();
    }

    corvana_runtime::TestRuntime runtime;
    std::shared_ptr<FakeService> service = FakeService::create(runtime, service_options());
    std::shared_ptr<corvana::Client> client;
    std::optional<corvana::TaskChannel::Receiver> task_channel;
};

void client_connect(benchmark::State& state) {
    const auto pattern = static_cast<Pattern>(state.range(0));
    ClientConnect bench;
    if (!bench.start(pattern)) {
        state.SkipWithError("the first connect failed");
        return;
    }
    for (auto _ : state) {
        if (!bench.reconnect()) {
            state.SkipWithError("reconnect failed");
            return;
        }
    }
    const auto last = bench.service->connection(bench.service->connection_count() - 1);
    const bool resumed = last.pattern == mivo_test_service::NoisePattern::Ik;
    if (resumed != (pattern == Pattern::Ik)) state.SkipWithError("unexpected handshake pattern");
}

BENCHMARK(bare_handshake)->ArgName("ik")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(client_connect)->ArgName("ik")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
