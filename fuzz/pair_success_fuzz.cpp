// Hands the client a pair-success built from arbitrary bytes, as the server's iq handler does.
// The first byte picks which children the stanza carries; the rest is split between the
// device-identity bytes, the client-props bytes and the texts of the device addresses. With the
// top bit set the identity bytes are taken as the device details and signed and sealed as the
// account's phone would, so the later steps run too. Whatever the bytes, the handler must neither
// crash nor leave the device record half linked: the countersigned answer cannot go out (no
// connection), so every field stays as it was.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corvana/client.hpp"
#include "corvana/pair/pair_success.hpp"
#include "corvana_proto/schema/device_identity.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "corvana_signal/crypto/digest.hpp"

using namespace corvana;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;

namespace {

struct World {
    corvana_runtime::TestRuntime runtime;
    std::shared_ptr<PersistenceManager> persistence;
    std::shared_ptr<Client> client;

    World() {
        corvana_runtime::log::set_level(corvana_runtime::log::Level::Off);
        persistence =
            std::make_shared<PersistenceManager>(corvana_core::Device::generate(), nullptr);
        ClientParts parts;
        parts.runtime = &runtime;
        parts.persistence = persistence;
        client = Client::create(std::move(parts)).first;
    }
};

World& world() {
    static World w;
    return w;
}

// The next length-prefixed slice of the input.
std::vector<std::uint8_t> take(const std::uint8_t*& data, std::size_t& size) {
    if (size == 0) return {};
    const std::size_t n = std::min<std::size_t>(data[0], size - 1);
    std::vector<std::uint8_t> out(data + 1, data + 1 + n);
    data += 1 + n;
    size -= 1 + n;
    return out;
}

// The container the phone makes for this device around `details`.
std::vector<std::uint8_t> sealed_identity(const World& w,
                                          const std::vector<std::uint8_t>& details) {
    static const corvana_signal::KeyPair account = corvana_signal::KeyPair::generate();
    const auto device = w.persistence->device();
    std::vector<std::uint8_t> message{0x06, 0x00};
    message.insert(message.end(), details.begin(), details.end());
    const auto& own = device->identity_key.public_key.bytes();
    message.insert(message.end(), own.begin(), own.end());
    const auto signature = account.private_key.calculate_signature(message);
    corvana_proto::ADVSignedDeviceIdentity signed_identity;
    signed_identity.details = details;
    signed_identity.account_signature_key.emplace(account.public_key.bytes().begin(),
                                                  account.public_key.bytes().end());
    signed_identity.account_signature.emplace(signature.begin(), signature.end());
    corvana_proto::ADVSignedDeviceIdentityHmac container;
    auto encoded = corvana_proto::ADVSignedDeviceIdentity::encode_to_vec(signed_identity);
    if (!encoded) return {};
    container.details = std::move(*encoded);
    container.hmac =
        corvana_signal::crypto::hmac_sha256(device->adv_secret_key, *container.details);
    auto out = corvana_proto::ADVSignedDeviceIdentityHmac::encode_to_vec(container);
    return out ? std::move(*out) : std::vector<std::uint8_t>{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    World& w = world();
    const std::uint8_t setup = data[0];
    ++data;
    --size;
    auto identity = take(data, size);
    auto props = take(data, size);
    auto jid = take(data, size);
    auto lid = take(data, size);

    std::vector<Node> children;
    if (setup & 128) identity = sealed_identity(w, identity);
    if (setup & 1) children.push_back(NodeBuilder("device-identity").bytes(identity).build());
    if (setup & 2) {
        NodeBuilder device("device");
        if (setup & 4) device.attr_string("jid", std::string(jid.begin(), jid.end()));
        if (setup & 8) device.attr_string("lid", std::string(lid.begin(), lid.end()));
        children.push_back(device.build());
    }
    if (setup & 16) children.push_back(NodeBuilder("client-props").bytes(props).build());
    if (setup & 32) children.push_back(NodeBuilder("biz").attr("name", "x").build());
    NodeBuilder iq("iq");
    if (setup & 64) iq.attr("id", "ps");
    const Node success = NodeBuilder("pair-success").children(std::move(children)).build();
    const Node stanza = iq.child(success).build();

    const auto before = w.persistence->device();
    w.runtime.block_on(pair::handle_pair_success(w.client, stanza, success));
    w.runtime.run_until_idle();
    const auto after = w.persistence->device();
    if (after->pn != before->pn || after->lid != before->lid || after->account != before->account ||
        after->push_name != before->push_name || after->lid_migrated != before->lid_migrated ||
        after->server_has_prekeys != before->server_has_prekeys)
        __builtin_trap();
    return 0;
}
