// Seals arbitrary bytes as a frame of a live connection and hands it to the client as its reading
// loop does: opened, decoded (whole, or as a stream while a streamed answer is awaited) and
// dispatched through waiters, interceptors, the offline bookkeeping, the router and the
// acknowledgements. The first byte sets up what the stanza meets; the rest is the frame payload.
// Whatever the bytes, the client must neither crash nor leave a waiter resolved twice.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "corvana/client.hpp"
#include "corvana_core/socket/noise_socket.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "corvana_signal/crypto/provider.hpp"

using namespace corvana;
using corvana_binary::Node;
using corvana_runtime::Task;

namespace {

constexpr std::array<std::uint8_t, 32> key = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                                              2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};

std::unique_ptr<corvana_signal::crypto::Aes256GcmCipher> cipher() {
    return corvana_signal::crypto::active_provider().new_aes_256_gcm(key).value();
}

// Writes nowhere: the connection is up, but what the client sends is dropped.
class NullTransport final : public corvana_transport::Transport {
public:
    Task<std::expected<void, corvana_transport::Error>> send(corvana_binary::SharedBytes) override {
        co_return std::expected<void, corvana_transport::Error>{};
    }
    Task<void> disconnect() override { co_return; }
    corvana_transport::SizeRecord size_record() const override { return {}; }
};

// Serves every tag a client serves; handles or declines as told.
class Routes final : public StanzaRoutes {
public:
    bool serves(std::string_view tag) const override {
        for (std::string_view t : {"message", "receipt", "iq", "success", "failure", "stream:error", "ib",
                                   "notification", "ack", "chatstate", "call", "presence"})
            if (t == tag) return true;
        return false;
    }
    Task<std::optional<bool>> route(std::shared_ptr<Client>, SharedNode node, AckFlag acked) const override {
        if (!serves(node->tag.view())) co_return std::nullopt;
        if (ack_itself) acked->store(true);
        co_return handled;
    }
    bool handled = true;
    bool ack_itself = false;
};

class TakeNotifications final : public StanzaInterceptor {
public:
    bool intercept(const SharedNode& node) override { return node->tag == "notification"; }
};

struct World {
    corvana_runtime::TestRuntime runtime;
    std::shared_ptr<Client> client;
    std::shared_ptr<corvana_core::NoiseSocket> socket;
    std::unique_ptr<corvana_signal::crypto::Aes256GcmCipher> sealer = cipher();
    std::uint32_t counter = 0;
    std::shared_ptr<Routes> routes = std::make_shared<Routes>();
    std::shared_ptr<TakeNotifications> interceptor = std::make_shared<TakeNotifications>();
    int answers = 0;

    World() {
        corvana_runtime::log::set_level(corvana_runtime::log::Level::Off);
        auto persistence = std::make_shared<PersistenceManager>(corvana_core::Device::generate(), nullptr);
        ClientParts parts;
        parts.runtime = &runtime;
        parts.persistence = persistence;
        client = Client::create(std::move(parts)).first;
        client->set_stanza_routes(routes);
        socket = std::make_shared<corvana_core::NoiseSocket>(runtime, std::make_shared<NullTransport>(),
                                                             cipher(), cipher());
    }
};

World& world() {
    static World w;
    return w;
}

// A group message sent again; here it has nothing to send.
Task<void> resend_nothing() { co_return; }

void count_answer(StreamingAnswer) { ++world().answers; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    World& w = world();
    const std::uint8_t setup = data[0];
    w.routes->handled = (setup & 1) != 0;
    w.routes->ack_itself = (setup & 2) != 0;
    w.client->set_raw_node_delivery((setup & 4) != 0);
    if (setup & 8) {
        w.client->add_stanza_interceptor(w.interceptor);
    } else {
        w.client->remove_stanza_interceptor(w.interceptor);
    }
    std::optional<corvana_runtime::OneShot<SharedNode>::Receiver> incoming;
    if (setup & 16) incoming.emplace(w.client->wait_for_node(NodeFilter{"iq", {}}));
    // Answers awaited under the ids a stanza is most likely to carry.
    auto [tx, rx] = corvana_runtime::OneShot<SharedNode>::make();
    w.client->response_waiters().insert("1", ResponseWaiter{ResponseWaiter::Response{std::move(tx)}});
    if (setup & 32) {
        w.client->response_waiters().insert(
            "2", ResponseWaiter{ResponseWaiter::Streaming{count_answer}});
        w.client->response_waiters().streaming_count() = 1;
    }
    if (setup & 64) {
        ResponseWaiter::PhashCheck check;
        check.expected_phash = "x";
        check.resend = resend_nothing;
        w.client->response_waiters().insert("3", ResponseWaiter{std::move(check)});
    }

    std::vector<std::uint8_t> payload(data + 1, data + size);
    auto sealed = corvana_core::noise::aead_encrypt_counter(*w.sealer, w.counter++, payload);
    if (!sealed) __builtin_trap();
    auto node = w.client->resolve_iq_response(std::move(*sealed), *w.socket);
    // The frame was sealed for this very counter: it always opens.
    if (!node) __builtin_trap();
    if (*node) w.runtime.block_on(Client::dispatch_top_level_node(w.client, std::move(**node)));
    w.runtime.run_until_idle();

    // A waiter resolves at most once, and none is left behind for the next input.
    if (w.answers > 1) __builtin_trap();
    w.answers = 0;
    w.client->response_waiters().clear();
    w.client->offline_sync_tracker().reset();
    return 0;
}
