#include "corvana_core/signal/sender_key_distribution.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "corvana_proto/schema/signal.hpp"

namespace corvana_core {

namespace {

using corvana_signal::SenderKeyDistributionMessage;
using Body = corvana_proto::signal_proto::SenderKeyDistributionMessage;

std::unexpected<corvana_runtime::Error> refused(std::string text) {
    return std::unexpected(corvana_runtime::Error{std::move(text), {}});
}

}  // namespace

std::expected<SenderKeyDistributionMessage, corvana_runtime::Error> SenderKeyDistribution::parse(
    std::span<const std::uint8_t> bytes) {
    if (bytes.size() < min_length)
        return refused(fmt::format(
            "sender-key distribution is {} bytes, under the {}-byte minimum any accepted "
            "encoding needs",
            bytes.size(), min_length));

    auto standard = SenderKeyDistributionMessage::deserialize(bytes);
    if (standard) return std::move(*standard);

    auto body = Body::decode(bytes);
    if (!body)
        return refused(fmt::format("sender-key distribution decode failed: primary={}; fallback={}",
                                   standard.error(), body.error()));
    if (!body->signing_key) return refused("sender-key distribution is missing signing_key");
    if (!body->id) return refused("sender-key distribution is missing id");
    if (!body->iteration) return refused("sender-key distribution is missing iteration");
    if (!body->chain_key) return refused("sender-key distribution is missing chain_key");
    if (body->chain_key->size() != 32)
        return refused(fmt::format("sender-key distribution chain_key must be 32 bytes, got {}",
                                   body->chain_key->size()));
    const auto& signing_key = *body->signing_key;
    if (signing_key.size() != corvana_signal::PublicKey::size) {
        const corvana_signal::KeyError error{corvana_signal::KeyError::BadKeyLength{
            corvana_signal::KeyType::Djb, signing_key.size()}};
        return refused(fmt::format("sender-key distribution signing_key is invalid: {}", error));
    }

    std::array<std::uint8_t, 32> chain_key{};
    std::copy(body->chain_key->begin(), body->chain_key->end(), chain_key.begin());
    auto rebuilt =
        SenderKeyDistributionMessage::build(SenderKeyDistributionMessage::current_version,
                                            *body->id, *body->iteration, chain_key, signing_key);
    if (!rebuilt) return refused(rebuilt.error().to_string());
    return std::move(*rebuilt);
}

}  // namespace corvana_core
