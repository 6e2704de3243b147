#include "corvana_core/handshake/runner.hpp"

#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "corvana_core/device/client_payload.hpp"
#include "corvana_core/handshake/cert_chain.hpp"
#include "corvana_noise/framing.hpp"
#include "corvana_noise/handshake_state.hpp"
#include "corvana_proto/schema/client_payload.hpp"
#include "corvana_runtime/fatal.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/overloaded.hpp"

namespace corvana_core::handshake {

namespace log = corvana_runtime::log;
namespace framing = corvana_noise::framing;
using namespace boost::asio::experimental::awaitable_operators;
using corvana_noise::HandshakeError;
using corvana_noise::handshake::HandshakeState;
using corvana_transport::TransportEvent;
using Bytes = std::vector<std::uint8_t>;
using Outcome = std::expected<HandshakeOutcome, HandshakeRunError>;

namespace {

constexpr std::string_view choice_target = "corvana::handshake";
constexpr std::string_view step_target = "corvana_core::handshake::runner";

const std::span<const std::uint8_t> prologue = framing::connection_intro;

std::unexpected<HandshakeRunError> core_error(HandshakeError error) {
    return std::unexpected(HandshakeRunError{HandshakeRunError::Core{std::move(error)}});
}

std::unexpected<HandshakeRunError> transport_error(corvana_transport::Error error) {
    return std::unexpected(HandshakeRunError{HandshakeRunError::Transport{std::move(error)}});
}

Bytes login_payload(const Device& device) {
    auto encoded = corvana_proto::ClientPayload::encode_to_vec(client_payload::build(device));
    if (!encoded) corvana_runtime::fatal("the login payload could not be encoded");
    return std::move(*encoded);
}

bool valid_at(std::int64_t now, std::uint64_t not_before, std::uint64_t not_after) {
    if (now < 0) return false;
    const auto seconds = static_cast<std::uint64_t>(now);
    return seconds >= not_before && seconds < not_after;
}

// A frame after the first: its length, then the message.
Task<std::expected<void, HandshakeRunError>> send_frame(corvana_transport::Transport& transport,
                                                        std::span<const std::uint8_t> message) {
    auto frame = framing::first_frame_with_intro(message, std::nullopt);
    if (!frame) co_return transport_error(corvana_transport::Error(frame.error().to_string()));
    corvana_binary::SharedBytes shared(std::move(*frame));
    auto sent = co_await transport.send(std::move(shared));
    if (!sent) co_return transport_error(std::move(sent.error()));
    co_return std::expected<void, HandshakeRunError>{};
}

// Takes one transport event: a complete frame or a failure ends the wait, anything else not.
std::optional<std::expected<Bytes, HandshakeRunError>> take_event(
    framing::FrameDecoder& decoder, TransportEvent event) {
    using Result = std::optional<std::expected<Bytes, HandshakeRunError>>;
    return std::visit(
        corvana_runtime::Overloaded{
            [](TransportEvent::Connected&) -> Result { return std::nullopt; },
            [&](TransportEvent::DataReceived& data) -> Result {
                decoder.push_bytes(Bytes(data.data.data(), data.data.data() + data.data.size()));
                if (auto frame = decoder.next_frame()) return std::move(*frame);
                return std::nullopt;
            },
            [](TransportEvent::Disconnected& gone) -> Result {
                log::debug(step_target, "Transport disconnected during handshake: {}",
                           gone.reason);
                return std::unexpected(HandshakeRunError{HandshakeRunError::Disconnected{}});
            },
        },
        event.kind);
}

Task<std::expected<Bytes, HandshakeRunError>> next_frame(framing::FrameDecoder& decoder,
                                                         corvana_transport::EventReceiver& events) {
    for (;;) {
        auto event = co_await events.receive();
        if (!event)
            co_return std::unexpected(HandshakeRunError{HandshakeRunError::EventStreamClosed{}});
        if (auto ended = take_event(decoder, std::move(*event))) co_return std::move(*ended);
    }
}

Task<Outcome> run_xx(HandshakeContext& context, const Device& device,
                     corvana_transport::Transport& transport) {
    log::debug(choice_target, "[socket] doFullHandshake: openChatSocket send hello");
    auto state = HandshakeState::new_xx(device.noise_key, login_payload(device), prologue,
                                        context.root_key);
    framing::FrameDecoder decoder;
    const Bytes hello = state.write_client_hello();
    std::optional<std::span<const std::uint8_t>> routing;
    if (device.edge_routing_info) routing = *device.edge_routing_info;
    auto sent = co_await send_edge_routing_preintro(hello, routing, transport);
    if (!sent) co_return std::unexpected(std::move(sent.error()));

    auto frame = co_await run_noise(decoder, context.events, context.runtime);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    log::debug(step_target, "[socket] openChatSocket rcv hello");
    auto finish = state.read_server_hello(*frame);
    if (!finish) co_return core_error(std::move(finish.error()));

    log::debug(step_target, "[socket] continueFullHandshakeCore client finish and deriving secrets");
    auto finished = co_await send_frame(transport, *finish);
    if (!finished) co_return std::unexpected(std::move(finished.error()));
    auto split = std::move(state).split_xx();
    if (!split) co_return core_error(std::move(split.error()));
    log::info(step_target, "Handshake complete (XX), switching to encrypted communication");
    co_return HandshakeOutcome{HandshakePattern::Xx, std::move(split->send),
                               std::move(split->receive), split->cert_info};
}

// IK, going on as XXfallback when the server refuses; `fallback_began` tells the caller which
// failures can still be blamed on the cached chain.
Task<Outcome> run_ik(HandshakeContext& context, const Device& device,
                     corvana_transport::Transport& transport,
                     const corvana_signal::PublicKey& server_key, bool& fallback_began) {
    log::debug(choice_target, "[socket] resumeNoiseHandshake started");
    auto state = HandshakeState::new_ik(device.noise_key, server_key, login_payload(device),
                                        prologue);
    framing::FrameDecoder decoder;
    log::debug(step_target, "[socket] resumeNoiseHandshake send hello");
    auto hello = state.write_client_hello_ik();
    if (!hello) co_return core_error(std::move(hello.error()));
    std::optional<std::span<const std::uint8_t>> routing;
    if (device.edge_routing_info) routing = *device.edge_routing_info;
    auto sent = co_await send_edge_routing_preintro(*hello, routing, transport);
    if (!sent) co_return std::unexpected(std::move(sent.error()));

    auto frame = co_await run_noise(decoder, context.events, context.runtime);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    log::debug(step_target, "[socket] resumeNoiseHandshake rcv hello");
    auto reply = std::move(state).read_server_hello_ik(*frame);
    if (!reply) co_return core_error(std::move(reply.error()));

    if (auto* accepted = std::get_if<corvana_noise::handshake::IkOutcome::Completed>(&reply->kind)) {
        log::debug(step_target, "[socket] resumeNoiseHandshake deriving secrets");
        log::info(step_target, "Handshake complete (IK), switching to encrypted communication");
        co_return HandshakeOutcome{HandshakePattern::Ik, std::move(accepted->send),
                                   std::move(accepted->receive), std::nullopt};
    }

    fallback_began = true;
    log::debug(step_target,
               "[socket] resumeNoiseHandshake failed: serverStaticCiphertext not null: "
               "doFallbackHandshake continuing handshake with given server hello");
    auto& refused = std::get<corvana_noise::handshake::IkOutcome::Fallback>(reply->kind);
    auto fallback =
        HandshakeState::new_xx_fallback(std::move(refused.record), prologue, context.root_key);
    auto finish = fallback.read_server_hello_fallback();
    if (!finish) co_return core_error(std::move(finish.error()));
    log::debug(step_target,
               "[socket] continueFullHandshakeCore client finish and deriving secrets "
               "(XXfallback)");
    auto finished = co_await send_frame(transport, *finish);
    if (!finished) co_return std::unexpected(std::move(finished.error()));
    auto split = std::move(fallback).split_fallback();
    if (!split) co_return core_error(std::move(split.error()));
    log::info(step_target, "Handshake complete (XXfallback), switching to encrypted communication");
    co_return HandshakeOutcome{HandshakePattern::XxFallback, std::move(split->send),
                               std::move(split->receive), split->cert_info};
}

}  // namespace

std::optional<corvana_signal::PublicKey> resume_key(const Device& device,
                                                    std::uint32_t ik_failures,
                                                    bool full_handshake, std::int64_t now_ms) {
    if (full_handshake || !device.pn || ik_failures != 0 || !device.server_cert_chain)
        return std::nullopt;
    const auto chain = decode_cert_chain(*device.server_cert_chain);
    if (!chain || !chain->usable) return std::nullopt;
    const std::int64_t now = now_ms / 1000;
    const auto& info = chain->info;
    if (!valid_at(now, info.leaf_valid_from, info.leaf_valid_until) ||
        !valid_at(now, info.intermediate_valid_from, info.intermediate_valid_until))
        return std::nullopt;
    return info.leaf_key;
}

bool is_crypto_fatal(const HandshakeRunError& error) {
    const auto* core = std::get_if<HandshakeRunError::Core>(&error.kind);
    if (!core) return false;
    return std::visit(
        corvana_runtime::Overloaded{
            [](const HandshakeError::Crypto&) { return false; },
            [](const HandshakeError::Noise& noise) {
                using corvana_noise::CryptoError;
                return std::holds_alternative<CryptoError::Decrypt>(noise.error.kind) ||
                       std::holds_alternative<CryptoError::CiphertextTooShort>(noise.error.kind) ||
                       std::holds_alternative<CryptoError::InvalidKeyLength>(noise.error.kind);
            },
            [](const auto&) { return true; },
        },
        core->error.kind);
}

Task<std::expected<HandshakeOutcome, HandshakeRunError>> run_handshake(
    HandshakeContext& context, const Device& device,
    std::shared_ptr<corvana_transport::Transport> transport) {
    const auto server_key =
        resume_key(device, context.ik_failures.load(), context.full_handshake,
                   context.clock.unix_millis_now());
    bool fallback_began = false;
    Outcome outcome;
    if (server_key) {
        outcome = co_await run_ik(context, device, *transport, *server_key, fallback_began);
    } else {
        outcome = co_await run_xx(context, device, *transport);
    }

    if (!outcome) {
        if (server_key && !fallback_began && is_crypto_fatal(outcome.error())) {
            log::warn(choice_target,
                      "[socket] resumeNoiseHandshake failed crypto-fatally; clearing cached server "
                      "cert chain and forcing XX next connect: {}",
                      outcome.error());
            context.ik_failures.fetch_add(1);
            if (context.update_device) {
                // Named apart from the co_await: g++ 12 mishandles temporaries in its operand.
                auto clearing = context.update_device(DeviceChange{DeviceChange::ClearServerCertChain{}});
                co_await std::move(clearing);
            }
        }
        co_return outcome;
    }

    if (outcome->cert_chain && device.pn && context.update_device) {
        const CachedCertChain chain{*outcome->cert_chain, true};
        auto storing = context.update_device(
            DeviceChange{DeviceChange::SetServerCertChain{encode_cert_chain(chain)}});
        co_await std::move(storing);
    }
    context.ik_failures.store(0);
    co_return outcome;
}

Task<std::expected<void, HandshakeRunError>> send_edge_routing_preintro(
    std::span<const std::uint8_t> message,
    std::optional<std::span<const std::uint8_t>> edge_routing_info,
    corvana_transport::Transport& transport) {
    const auto header = framing::edge_routing_preintro(edge_routing_info);
    if (header.included) {
        log::debug(step_target, "Sending edge routing pre-intro for optimized reconnection");
    } else if (edge_routing_info) {
        log::warn(step_target, "Edge routing info provided but not used (possibly too large)");
    }
    auto frame = framing::first_frame_with_intro(message, std::span<const std::uint8_t>(header.bytes));
    if (!frame) co_return transport_error(corvana_transport::Error(frame.error().to_string()));
    corvana_binary::SharedBytes shared(std::move(*frame));
    auto sent = co_await transport.send(std::move(shared));
    if (!sent) co_return transport_error(std::move(sent.error()));
    co_return std::expected<void, HandshakeRunError>{};
}

Task<std::expected<std::vector<std::uint8_t>, HandshakeRunError>> run_noise(
    framing::FrameDecoder& decoder, corvana_transport::EventReceiver& events,
    corvana_runtime::Runtime& runtime) {
    if (auto frame = decoder.next_frame()) co_return std::move(*frame);
    // Events already queued are taken before the time limit is looked at.
    for (;;) {
        auto ready = events.try_receive();
        if (!ready) {
            if (ready.error() == corvana_runtime::ChannelError::Closed)
                co_return std::unexpected(HandshakeRunError{HandshakeRunError::EventStreamClosed{}});
            break;
        }
        if (auto ended = take_event(decoder, std::move(*ready))) co_return std::move(*ended);
    }
    auto reading = next_frame(decoder, events);
    auto limit = runtime.sleep(std::chrono::duration_cast<corvana_runtime::Duration>(response_timeout));
    auto raced = co_await (std::move(reading) || std::move(limit));
    if (raced.index() == 1)
        co_return std::unexpected(HandshakeRunError{HandshakeRunError::Timeout{}});
    co_return std::get<0>(std::move(raced));
}

}  // namespace corvana_core::handshake
