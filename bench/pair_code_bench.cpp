// How long a pairing-code request takes from the call to the code shown (the PairingCode event),
// against the scripted service, beside one bare PBKDF2 of the same code: the derivation is
// nearly all of it, and runs on the blocking pool.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "corvana/client.hpp"
#include "corvana/client/lifecycle.hpp"
#include "corvana/client/persistence.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "corvana_runtime/time.hpp"
#include "mivo_test_service/fake_phone.hpp"
#include "mivo_test_service/fake_service.hpp"
#include "mivo_test_service/memory_backend.hpp"

namespace {

using corvana_runtime::Task;
using mivo_test_service::FakePhone;
using mivo_test_service::FakeService;

constexpr std::string_view code = "ABCDEFGH";

struct CodeRequest {
    CodeRequest() {
        corvana_runtime::time::install(runtime.time_provider());
        corvana_runtime::log::set_level(corvana_runtime::log::Level::Error);
        service->set_login(mivo_test_service::LoginAnswer::nothing());
        service->on_iq(
            "md", "set",
            mivo_test_service::IqAnswer::custom([this](const corvana_binary::Node& request) {
                const auto device = client->persistence()->device();
                phone.check_companion_hello(request, "15550001234",
                                            device->noise_key.public_key.bytes());
                return std::optional<corvana_binary::Node>(phone.answer_companion_hello(request));
            }));
        corvana::ClientParts parts;
        parts.runtime = &runtime;
        parts.persistence = std::make_shared<corvana::PersistenceManager>(
            corvana_core::Device::generate(), std::make_shared<mivo_test_service::MemoryBackend>());
        parts.transport_factory = service->transport_factory();
        parts.server_root_key = service->root_key();
        parts.version_override = corvana_core::version::AppVersion{2, 3000, 1};
        auto [made, tasks] = corvana::Client::create(std::move(parts));
        client = std::move(made);
        task_channel.emplace(std::move(tasks));
        runtime.spawn_detached(
            [](std::shared_ptr<corvana::Client> c) -> Task<void> { co_await c->run(); }(client));
        runtime.run_until_idle();
    }
    ~CodeRequest() {
        runtime.block_on(client->disconnect());
        client.reset();
        runtime.run_until_idle();
        corvana_runtime::time::install(std::make_shared<corvana_runtime::SystemTime>());
    }

    bool once() {
        client->pair_code_state()->state.value = corvana::PairCodeState::Idle{};
        corvana::PairCodeOptions options;
        options.phone_number = "+1 555 000 1234";
        options.custom_code = std::string(code);
        auto result = runtime.block_on(client->pair_with_code(std::move(options)));
        return result.has_value();
    }

    corvana_runtime::TestRuntime runtime;
    FakePhone phone;
    std::shared_ptr<FakeService> service = FakeService::create(runtime);
    std::shared_ptr<corvana::Client> client;
    std::optional<corvana::TaskChannel::Receiver> task_channel;
};

void pair_code_request(benchmark::State& state) {
    CodeRequest bench;
    if (!bench.client->is_connected()) {
        state.SkipWithError("the client did not connect");
        return;
    }
    for (auto _ : state) {
        if (!bench.once()) {
            state.SkipWithError("the request failed");
            return;
        }
    }
}

void bare_pbkdf2(benchmark::State& state) {
    const std::array<std::uint8_t, 32> salt{1, 2, 3};
    for (auto _ : state) benchmark::DoNotOptimize(FakePhone::pbkdf2(code, salt));
}

}  // namespace

BENCHMARK(pair_code_request)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bare_pbkdf2)->Unit(benchmark::kMillisecond);
