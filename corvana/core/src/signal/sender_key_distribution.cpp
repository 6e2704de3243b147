#include "corvana_core/signal/sender_key_distribution.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "corvana_proto/schema/signal.hpp"
#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/overloaded.hpp"

namespace corvana_core {

namespace {

using corvana_signal::SenderKeyDistributionMessage;
using Body = corvana_proto::signal_proto::SenderKeyDistributionMessage;
using Error = SenderKeyDistributionDecodeError;
using corvana_runtime::Overloaded;
using S = std::string;

template <class Kind>
std::unexpected<Error> refused(Kind kind) {
    return std::unexpected(Error{std::move(kind)});
}

}  // namespace

std::string SenderKeyDistributionDecodeError::to_string() const {
    return std::visit(
        Overloaded{
            [](const TooShort& e) {
                return fmt::format(
                    "sender-key distribution is {} bytes, under the {}-byte minimum any accepted "
                    "encoding needs",
                    e.length, SenderKeyDistribution::min_length);
            },
            [](const Undecodable& e) {
                return fmt::format("sender-key distribution decode failed: primary={}; fallback={}",
                                   e.primary, e.fallback);
            },
            [](const MissingSigningKey&) {
                return S("sender-key distribution is missing signing_key");
            },
            [](const MissingId&) { return S("sender-key distribution is missing id"); },
            [](const MissingIteration&) {
                return S("sender-key distribution is missing iteration");
            },
            [](const MissingChainKey&) {
                return S("sender-key distribution is missing chain_key");
            },
            [](const ChainKeyLength& e) {
                return fmt::format("sender-key distribution chain_key must be 32 bytes, got {}",
                                   e.length);
            },
            [](const InvalidSigningKey& e) {
                return fmt::format("sender-key distribution signing_key is invalid: {}", e.error);
            },
            [](const Build& e) { return e.error.to_string(); },
        },
        kind);
}

std::string SenderKeyDistributionDecodeError::debug_string() const {
    return std::visit(
        Overloaded{
            [](const TooShort& e) { return fmt::format("TooShort({})", e.length); },
            [](const Undecodable& e) {
                return fmt::format("Undecodable {{ primary: {:?}, fallback: DecodeError({}) }}",
                                   e.primary,
                                   corvana_runtime::debug_quoted(e.fallback.to_string()));
            },
            [](const MissingSigningKey&) { return S("MissingSigningKey"); },
            [](const MissingId&) { return S("MissingId"); },
            [](const MissingIteration&) { return S("MissingIteration"); },
            [](const MissingChainKey&) { return S("MissingChainKey"); },
            [](const ChainKeyLength& e) { return fmt::format("ChainKeyLength({})", e.length); },
            [](const InvalidSigningKey& e) {
                return fmt::format("InvalidSigningKey({:?})", e.error);
            },
            [](const Build& e) { return fmt::format("Build({:?})", e.error); },
        },
        kind);
}

std::optional<corvana_runtime::ErrorRef> SenderKeyDistributionDecodeError::source() const {
    if (const auto* e = std::get_if<InvalidSigningKey>(&kind))
        return corvana_runtime::ErrorRef(e->error);
    if (const auto* e = std::get_if<Build>(&kind)) return corvana_runtime::ErrorRef(e->error);
    return std::nullopt;
}

std::expected<SenderKeyDistributionMessage, SenderKeyDistributionDecodeError>
SenderKeyDistribution::parse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < min_length) return refused(Error::TooShort{bytes.size()});

    auto standard = SenderKeyDistributionMessage::deserialize(bytes);
    if (standard) return std::move(*standard);

    auto body = Body::decode(bytes);
    if (!body) return refused(Error::Undecodable{std::move(standard.error()), body.error()});
    if (!body->signing_key) return refused(Error::MissingSigningKey{});
    if (!body->id) return refused(Error::MissingId{});
    if (!body->iteration) return refused(Error::MissingIteration{});
    if (!body->chain_key) return refused(Error::MissingChainKey{});
    if (body->chain_key->size() != 32)
        return refused(Error::ChainKeyLength{body->chain_key->size()});
    const auto& signing_key = *body->signing_key;
    if (signing_key.size() != corvana_signal::PublicKey::size)
        return refused(Error::InvalidSigningKey{
            corvana_signal::KeyError{corvana_signal::KeyError::BadKeyLength{
                corvana_signal::KeyType::Djb, signing_key.size()}}});

    std::array<std::uint8_t, 32> chain_key{};
    std::copy(body->chain_key->begin(), body->chain_key->end(), chain_key.begin());
    auto rebuilt =
        SenderKeyDistributionMessage::build(SenderKeyDistributionMessage::current_version,
                                            *body->id, *body->iteration, chain_key, signing_key);
    if (!rebuilt) return refused(Error::Build{rebuilt.error()});
    return std::move(*rebuilt);
}

}  // namespace corvana_core
