// 100,000 mixed stanzas as the client's reading loop hands them on: decoded alone, against decoded
// and dispatched (waiters, offline bookkeeping, router, acknowledgements sealed and written to a
// transport that drops them). Allocations per stanza are reported beside the time.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "corvana/client.hpp"
#include "corvana_binary/binary.hpp"
#include "corvana_core/socket/noise_socket.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "corvana_signal/crypto/provider.hpp"
#include "counting_allocator.hpp"

namespace corvana {

// Puts the client's connection up without a connect.
struct ClientTestAccess {
    static void install(Client& client, std::shared_ptr<corvana_core::NoiseSocket> socket) {
        {
            std::lock_guard lock(client.noise_socket_mutex_);
            client.noise_socket_ = std::move(socket);
        }
        client.connected_.store(true);
        client.running_.store(true);
    }
};

}  // namespace corvana

namespace {

using namespace corvana;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_runtime::Task;

constexpr std::size_t stanza_count = 100'000;

class DropTransport final : public corvana_transport::Transport {
public:
    Task<std::expected<void, corvana_transport::Error>> send(corvana_binary::SharedBytes) override {
        co_return std::expected<void, corvana_transport::Error>{};
    }
    Task<void> disconnect() override { co_return; }
    corvana_transport::SizeRecord size_record() const override { return {}; }
};

// Every handler takes its stanza and acknowledges nothing itself.
class Routes final : public StanzaRoutes {
public:
    bool serves(std::string_view) const override { return true; }
    Task<std::optional<bool>> route(std::shared_ptr<Client>, SharedNode, AckFlag) const override {
        co_return true;
    }
};

std::unique_ptr<corvana_signal::crypto::Aes256GcmCipher> cipher() {
    static constexpr std::array<std::uint8_t, 32> key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                                       17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    return corvana_signal::crypto::active_provider().new_aes_256_gcm(key).value();
}

// The mix of a busy account: notifications, receipts, acks of our sends, presences, chat states,
// answers to our queries and the odd info broadcast.
std::vector<corvana_binary::SharedBytes> mixed_payloads() {
    const Jid group("120363000000000001", JidServer::Group);
    const Jid sender("4915100000002", JidServer::Pn, 0, 3);
    std::vector<corvana_binary::SharedBytes> out;
    out.reserve(stanza_count);
    for (std::size_t i = 0; i < stanza_count; ++i) {
        const std::string id = "3EB0" + std::to_string(i);
        Node node;
        switch (i % 8) {
            case 0:
            case 1:
                node = NodeBuilder("receipt").attr("id", id).attr_jid("from", sender).attr("type", "read").build();
                break;
            case 2:
                node = NodeBuilder("notification")
                           .attr("id", id)
                           .attr_jid("from", group)
                           .attr("type", "w:gp2")
                           .attr_jid("participant", sender)
                           .child(NodeBuilder("add").child(NodeBuilder("participant").attr_jid("jid", sender).build()).build())
                           .build();
                break;
            case 3:
            case 4:
                node = NodeBuilder("ack").attr("id", id).attr("class", "message").attr_jid("from", group).build();
                break;
            case 5:
                node = NodeBuilder("presence").attr_jid("from", sender).attr("type", "available").build();
                break;
            case 6:
                node = NodeBuilder("chatstate").attr_jid("from", sender).child(NodeBuilder("composing").build()).build();
                break;
            default:
                node = NodeBuilder("iq").attr("id", id).attr("type", "result").attr_jid("from", Jid("", JidServer::Pn)).build();
                break;
        }
        out.emplace_back(corvana_binary::binary::marshal(node).value());
    }
    return out;
}

const std::vector<corvana_binary::SharedBytes>& payloads() {
    static const auto all = mixed_payloads();
    return all;
}

std::optional<Node> decode(const corvana_binary::SharedBytes& payload) {
    auto bytes = corvana_binary::binary::decompress_payload(payload);
    if (!bytes) return std::nullopt;
    auto decoded = corvana_binary::binary::unmarshal(std::move(*bytes));
    if (!decoded) return std::nullopt;
    return decoded->root().to_owned();
}

void BM_DecodeOnly(benchmark::State& state) {
    const auto& all = payloads();
    const std::size_t before = bench::allocations;
    for (auto _ : state) {
        for (const auto& payload : all) {
            auto node = decode(payload);
            benchmark::DoNotOptimize(node);
        }
    }
    const double stanzas = static_cast<double>(state.iterations() * all.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(stanzas));
    state.counters["allocs/stanza"] = static_cast<double>(bench::allocations - before) / stanzas;
}

Task<void> dispatch_all(std::shared_ptr<Client> client) {
    for (const auto& payload : payloads()) {
        auto node = decode(payload);
        if (!node) continue;
        co_await Client::dispatch_top_level_node(client, std::move(*node));
    }
}

void BM_DecodeAndDispatch(benchmark::State& state) {
    corvana_runtime::log::set_level(corvana_runtime::log::Level::Off);
    corvana_runtime::TestRuntime runtime;
    auto device = corvana_core::Device::generate();
    device.pn = Jid("4915100000001", JidServer::Pn);
    ClientParts parts;
    parts.runtime = &runtime;
    parts.persistence = std::make_shared<PersistenceManager>(std::move(device), nullptr);
    auto client = Client::create(std::move(parts)).first;
    client->set_stanza_routes(std::make_shared<Routes>());
    auto socket = std::make_shared<corvana_core::NoiseSocket>(runtime, std::make_shared<DropTransport>(),
                                                              cipher(), cipher());
    ClientTestAccess::install(*client, socket);
    // Answers are awaited for one in eight stanzas, as the queries behind them were sent.
    const auto& all = payloads();

    std::size_t counted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 7; i < all.size(); i += 8) {
            auto [tx, rx] = corvana_runtime::OneShot<SharedNode>::make();
            client->response_waiters().insert("3EB0" + std::to_string(i),
                                              ResponseWaiter{ResponseWaiter::Response{std::move(tx)}});
        }
        state.ResumeTiming();
        const std::size_t start = bench::allocations;
        runtime.block_on(dispatch_all(client));
        runtime.run_until_idle();
        counted += bench::allocations - start;
        state.PauseTiming();
        client->response_waiters().clear();
        state.ResumeTiming();
    }
    const double stanzas = static_cast<double>(state.iterations() * all.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(stanzas));
    state.counters["allocs/stanza"] = static_cast<double>(counted) / stanzas;
}

}  // namespace

BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAndDispatch)->Unit(benchmark::kMillisecond);
