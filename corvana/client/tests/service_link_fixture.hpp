#pragma once

// A client whose connection to the scripted service is up (real handshake, Noise socket, binary
// stanzas over the in-memory transport), with the reading loop's work done by `pump()`, so a
// test decides when received frames are dispatched. Virtual time.

#include <atomic>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client_fixture.hpp"
#include "corvana/client.hpp"
#include "corvana_core/handshake/runner.hpp"
#include "corvana_core/socket/noise_socket.hpp"
#include "corvana_noise/frame_decoder.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "mivo_test_service/fake_service.hpp"
#include "wire_fixture.hpp"

namespace corvana::testing {

struct ServiceLink : ::testing::Test {
    corvana_runtime::TestRuntime runtime;
    std::shared_ptr<mivo_test_service::FakeService> service =
        mivo_test_service::FakeService::create(runtime);
    TestClient made;
    std::shared_ptr<Client> client;
    std::optional<corvana_transport::TransportConnection> connection;
    std::shared_ptr<corvana_core::NoiseSocket> socket;
    corvana_noise::framing::FrameDecoder decoder;
    std::atomic<std::uint32_t> ik_failures{0};
    // A frame that cannot be opened or decoded stops the pump; it fails the test unless the
    // test expects it.
    bool expect_read_failure = false;
    bool read_failed = false;

    ServiceLink() {
        corvana_runtime::time::install(runtime.time_provider());
        rebuild([](ClientParts&) {});
    }
    // A new, unconnected client on the service, its parts adjusted (hooks) before it is built.
    template <class Adjust>
    void rebuild(Adjust adjust) {
        made = make_test_client(runtime, [&](ClientParts& parts) {
            parts.transport_factory = service->transport_factory();
            adjust(parts);
        });
        client = made.client;
        client->set_stanza_routes(std::make_shared<TakingRoutes>());
    }
    ~ServiceLink() override {
        ClientTestAccess::install(*client, nullptr);
        socket.reset();
        connection.reset();
        runtime.run_until_idle();
    }

    void connect() {
        auto opened = runtime.block_on(service->transport_factory()->connect());
        ASSERT_TRUE(opened);
        connection = std::move(*opened);
        auto clock = runtime.time_provider();
        corvana_core::handshake::HandshakeContext context{
            runtime, connection->events, ik_failures, *clock, {}, service->root_key(), false};
        const auto device = made.persistence->device();
        auto outcome = runtime.block_on(
            corvana_core::handshake::run_handshake(context, *device, connection->transport));
        ASSERT_TRUE(outcome) << outcome.error().to_string();
        socket = std::make_shared<corvana_core::NoiseSocket>(
            runtime, connection->transport, std::move(outcome->send), std::move(outcome->receive));
        ClientTestAccess::install(*client, socket);
        ClientTestAccess::set_running(*client, true);
        pump();
    }

    // Runs what is ready, then opens, decodes and dispatches every frame that arrived, until
    // nothing more comes.
    void pump() {
        for (int round = 0; round < 64; ++round) {
            runtime.run_until_idle();
            if (!connection) return;
            bool any = false;
            for (;;) {
                auto event = connection->events.try_receive();
                if (!event) break;
                auto* data =
                    std::get_if<corvana_transport::TransportEvent::DataReceived>(&event->kind);
                if (!data) continue;
                any = true;
                decoder.push_bytes(std::vector<std::uint8_t>(
                    data->data.data(), data->data.data() + data->data.size()));
                while (auto frame = decoder.next_frame()) {
                    auto node = client->resolve_iq_response(std::move(*frame), *socket);
                    if (!node) {
                        read_failed = true;
                        if (!expect_read_failure) ADD_FAILURE() << "an unreadable frame";
                        return;
                    }
                    if (*node)
                        runtime.block_on(
                            Client::dispatch_top_level_node(client, std::move(**node)));
                }
            }
            if (!any) return;
        }
    }
    // Virtual time moves on, and whatever arrived meanwhile is dispatched.
    void advance(corvana_runtime::Duration duration) {
        runtime.advance(duration);
        pump();
    }

    // A task's outcome once it has ended (for a task without a result, `true`).
    template <class T>
    struct Pending {
        using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
        std::shared_ptr<std::optional<Value>> out = std::make_shared<std::optional<Value>>();
        corvana_runtime::AbortHandle handle;
        bool done() const { return out->has_value(); }
        Value& value() { return **out; }
    };
    template <class T>
    Pending<T> start(corvana_runtime::Task<T> task) {
        Pending<T> pending;
        pending.handle = runtime.spawn(store<T>(std::move(task), pending.out));
        return pending;
    }

  private:
    template <class T>
    static corvana_runtime::Task<void> store(
        corvana_runtime::Task<T> task,
        std::shared_ptr<std::optional<typename Pending<T>::Value>> out) {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out->emplace(true);
        } else {
            out->emplace(co_await std::move(task));
        }
    }
};

}  // namespace corvana::testing
