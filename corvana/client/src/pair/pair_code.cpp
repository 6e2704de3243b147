#include "corvana/pair/pair_code.hpp"

#include "../saturating.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

#include <fmt/format.h>

#include "corvana/client.hpp"
#include "corvana/client/lifecycle.hpp"
#include "corvana/pair/pair_success.hpp"
#include "corvana_binary/jid.hpp"
#include "corvana_core/appstate/mutation_labels.hpp"
#include "corvana_core/pair_code/pair_code.hpp"
#include "corvana_core/request/info_query.hpp"
#include "corvana_core/version/version.hpp"
#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_signal/rng.hpp"

namespace corvana {

namespace log = corvana_runtime::log;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_core::IqError;
using corvana_core::PairCodeError;
using corvana_runtime::Task;
using Nanos = PairCodeState::Nanos;

namespace {

constexpr std::string_view code_module = "corvana::pair_code";

std::atomic<std::uint64_t> next_pair_token{0};

}  // namespace

// ---- the slot ----

bool PairCodeState::outstanding(Nanos now) const {
    if (const auto* requesting = std::get_if<Requesting>(&value))
        return now <= requesting->expires_at;
    if (const auto* waiting = std::get_if<Waiting>(&value))
        return now <= waiting->expires_at || waiting->attempts != 0;
    return false;
}

Nanos PairCodeState::remaining(Nanos now) const {
    Nanos expires_at = 0;
    if (const auto* requesting = std::get_if<Requesting>(&value))
        expires_at = requesting->expires_at;
    if (const auto* waiting = std::get_if<Waiting>(&value)) expires_at = waiting->expires_at;
    return expires_at > now ? expires_at - now : 0;
}

bool PairCodeState::is_requesting(std::uint64_t token) const {
    const auto* requesting = std::get_if<Requesting>(&value);
    return requesting && requesting->token == token;
}

// ---- the error ----

std::string PairError::to_string() const {
    return std::visit([](const auto& inner) { return inner.error.to_string(); }, kind);
}

std::string PairError::debug_string() const {
    if (const auto* code = std::get_if<PairCode>(&kind))
        return fmt::format("PairCode({})", code->error.debug_string());
    return fmt::format("RequestFailed({})", std::get<RequestFailed>(kind).error.debug_string());
}

std::optional<corvana_runtime::ErrorRef> PairError::source() const {
    return std::visit([](const auto& inner) { return inner.error.source(); }, kind);
}

namespace pair_code {

std::uint64_t monotonic_nanos() {
    return lifecycle::monotonic_nanos();
}

std::string short_duration(std::chrono::nanoseconds duration) {
    const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0));
    struct Unit {
        std::uint64_t size;
        std::uint32_t digits;
        std::string_view suffix;
    };
    constexpr Unit units[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}};
    for (const auto& unit : units) {
        if (total < unit.size) continue;
        const std::uint64_t whole = total / unit.size;
        const std::uint64_t rest = total % unit.size;
        if (rest == 0) return fmt::format("{}{}", whole, unit.suffix);
        std::string fraction = fmt::format("{:0{}}", rest, unit.digits);
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        return fmt::format("{}.{}{}", whole, fraction, unit.suffix);
    }
    return fmt::format("{}ns", total);
}

std::expected<std::string, PairCodeError> phone_digits(std::string_view typed) {
    std::string digits;
    for (const char c : typed)
        if (c >= '0' && c <= '9') digits.push_back(c);
    if (digits.empty()) return std::unexpected(PairCodeError{PairCodeError::PhoneNumberRequired{}});
    if (digits.size() < 7)
        return std::unexpected(PairCodeError{PairCodeError::PhoneNumberTooShort{}});
    if (digits.front() == '0')
        return std::unexpected(PairCodeError{PairCodeError::PhoneNumberNotInternational{}});
    return digits;
}

FailureClass classify_failure(corvana_runtime::ErrorRef error) {
    using Reason = corvana_core::event::PairCodeFailureReason;
    struct Found {
        std::uint16_t code;
        std::string_view text;
        std::optional<std::uint32_t> backoff;
    };
    std::optional<Found> found;
    for (std::optional<corvana_runtime::ErrorRef> link = error; link && !found;
         link = link->source()) {
        if (const auto* iq = link->get<IqError>()) {
            if (const auto* server = std::get_if<IqError::ServerError>(&iq->kind))
                found = Found{server->code, server->text, server->backoff};
            if (const auto* inner = std::get_if<IqError::Unclassified>(&iq->kind)) {
                if (const auto* server =
                        std::get_if<corvana_core::CoreIqError::ServerError>(&inner->error.kind))
                    found = Found{server->code, server->text, server->backoff};
            }
        } else if (const auto* core = link->get<corvana_core::CoreIqError>()) {
            if (const auto* server =
                    std::get_if<corvana_core::CoreIqError::ServerError>(&core->kind))
                found = Found{server->code, server->text, server->backoff};
        }
    }
    FailureClass out;
    if (!found) return out;
    if (found->backoff) out.backoff = std::chrono::seconds(*found->backoff);
    struct Listed {
        std::uint16_t code;
        std::string_view text;
        Reason::Kind kind;
    };
    constexpr Listed listed[] = {
        {400, "bad-request", Reason::Kind::BadRequest},
        {403, "forbidden", Reason::Kind::Forbidden},
        {429, "rate-overlimit", Reason::Kind::RateOverlimit},
        {452, "feature-not-available", Reason::Kind::FeatureNotAvailable},
        {500, "internal-server-error", Reason::Kind::InternalServerError},
    };
    const auto* match = std::ranges::find(listed, found->code, &Listed::code);
    if (match == std::end(listed)) {
        out.reason = Reason{Reason::Kind::Other, found->code};
    } else if (found->text.empty() || found->text == match->text) {
        out.reason = Reason{match->kind, 0};
    }
    return out;
}

Task<bool> is_request_current(std::shared_ptr<Client> client, std::uint64_t token) {
    auto& slot = *client->pair_code_state();
    auto guard = co_await slot.lock.lock();
    co_return slot.state.is_requesting(token);
}

Task<void> release_request(std::shared_ptr<Client> client, std::uint64_t token) {
    auto& slot = *client->pair_code_state();
    auto guard = co_await slot.lock.lock();
    if (slot.state.is_requesting(token)) slot.state.value = PairCodeState::Idle{};
}

Task<void> release_request_task(std::shared_ptr<Client> client, std::uint64_t token) {
    co_await release_request(client, token);
    client.reset();
}

}  // namespace pair_code

namespace {

// Releases the slot on a task of its own when the request is dropped before it finished.
class RequestGuard {
  public:
    RequestGuard(std::shared_ptr<Client> client, std::uint64_t token)
        : client_(std::move(client)), token_(token) {}
    RequestGuard(const RequestGuard&) = delete;
    RequestGuard& operator=(const RequestGuard&) = delete;
    ~RequestGuard() {
        if (!armed_ || !client_) return;
        auto& runtime = client_->runtime();
        runtime.spawn_detached(pair_code::release_request_task(std::move(client_), token_));
    }
    void disarm() { armed_ = false; }

  private:
    std::shared_ptr<Client> client_;
    std::uint64_t token_;
    bool armed_ = true;
};

std::unexpected<PairError> fail(PairCodeError error) {
    return std::unexpected(PairError{PairError::PairCode{std::move(error)}});
}

}  // namespace

Task<std::expected<std::string, PairError>> Client::pair_with_code(PairCodeOptions options) {
    auto self = shared_from_this();
    auto digits = pair_code::phone_digits(options.phone_number);
    if (!digits) co_return fail(std::move(digits.error()));

    std::string code;
    if (options.custom_code) {
        if (!corvana_core::pair_code::validate_code(*options.custom_code))
            co_return fail(PairCodeError{PairCodeError::InvalidCustomCode{}});
        code = *options.custom_code;
        for (char& c : code)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    } else {
        code = corvana_core::pair_code::generate_code();
    }

    const Nanos now = pair_code::monotonic_nanos();
    const Nanos expires_at = saturating_add(now, PairCodeState::code_lifetime);
    const std::uint64_t token = next_pair_token.fetch_add(1, std::memory_order_relaxed);
    {
        auto guard = co_await pair_code_state_->lock.lock();
        auto& state = pair_code_state_->state;
        if (state.outstanding(now)) {
            const auto remaining = std::chrono::nanoseconds(state.remaining(now));
            co_return fail(PairCodeError{PairCodeError::CodeAlreadyOutstanding{remaining}});
        }
        state.value = PairCodeState::Requesting{expires_at, token};
    }
    RequestGuard drop_guard(self, token);

    // The digits of a phone number are private: the log gets their fingerprint.
    log::info(pair_code::log_target, "Starting pair code authentication for phone: {}",
              corvana_core::log_redact::log_fingerprint(*digits));

    auto ephemeral = corvana_signal::KeyPair::generate();
    auto wrapped = std::make_shared<corvana_core::pair_code::WrappedKey>();
    {
        const auto public_key = ephemeral.public_key.bytes();
        std::function<void()> wrap = [wrapped, public_key, code] {
            *wrapped = corvana_core::pair_code::wrap_ephemeral_key(public_key, code);
        };
        co_await runtime_.spawn_blocking(std::move(wrap));
    }

    const auto device = persistence_->device();
    corvana_core::pair_code::PairingOptions platform_options;
    if (options.platform_id)
        platform_options.browser = std::min<std::uint8_t>(*options.platform_id, 11);
    platform_options.custom_name = options.platform_display;
    const auto [platform_kind, platform_display] =
        corvana_core::pair_code::companion_platform_display(platform_options,
                                                            *device->companion_props);
    static constexpr std::string_view platform_ids = "123456789def";
    const std::string platform_id(1, platform_ids[std::min<std::uint8_t>(platform_kind, 11)]);

    const std::string id = generate_request_id();
    Node hello = corvana_core::pair_code::build_companion_hello_iq(
        *digits, *wrapped, device->noise_key.public_key.bytes(), platform_id, platform_display,
        options.show_push_notification, id);
    auto query = corvana_core::InfoQuery::set("md", Jid("", JidServer::Pn), std::nullopt);
    query.id = id;
    query.timeout =
        std::chrono::duration_cast<std::chrono::milliseconds>(pair_code::companion_hello_limit);
    if (const auto* children = hello.children(); children && !children->empty())
        query.content = corvana_binary::NodeContent{std::vector<Node>{children->front()}};

    const bool still_ours = co_await pair_code::is_request_current(self, token);
    if (!still_ours) {
        drop_guard.disarm();
        co_return fail(PairCodeError{PairCodeError::Cancelled{}});
    }

    auto answer = co_await send_iq_node(std::move(query));
    if (!answer) {
        drop_guard.disarm();
        const bool owned = co_await pair_code::is_request_current(self, token);
        if (owned) {
            co_await pair_code::release_request(self, token);
            co_return std::unexpected(
                PairError{PairError::RequestFailed{std::move(answer.error())}});
        }
        co_return fail(PairCodeError{PairCodeError::Cancelled{}});
    }
    auto pairing_ref = corvana_core::pair_code::extract_pairing_ref(**answer);
    if (!pairing_ref) {
        drop_guard.disarm();
        co_await pair_code::release_request(self, token);
        co_return fail(PairCodeError{PairCodeError::MissingPairingRef{}});
    }

    // The code itself never reaches the log.
    log::info(pair_code::log_target,
              "Stage 1 complete, waiting for phone confirmation. Code: <{} characters>",
              code.size());

    {
        auto guard = co_await pair_code_state_->lock.lock();
        auto& state = pair_code_state_->state;
        if (!state.is_requesting(token)) {
            drop_guard.disarm();
            co_return fail(PairCodeError{PairCodeError::Cancelled{}});
        }
        state.value = PairCodeState::Waiting{std::move(*pairing_ref), *digits,    code,
                                             std::move(ephemeral),    expires_at, 0};
    }
    drop_guard.disarm();

    const Nanos later = pair_code::monotonic_nanos();
    const auto valid_for = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::nanoseconds(expires_at > later ? expires_at - later : 0));
    event_bus_->dispatch(
        corvana_core::ClientEvent{corvana_core::event::PairingCode{code, valid_for}});
    co_return code;
}

namespace pair_code {

namespace {

std::optional<std::span<const std::uint8_t>> child_bytes(const Node& parent, std::string_view tag) {
    const Node* child = parent.child_by_tag(tag);
    if (!child || !child->content) return std::nullopt;
    const auto* bytes = child->content->bytes();
    if (!bytes) return std::nullopt;
    return std::span<const std::uint8_t>(*bytes);
}

Task<void> admit_primary_hello(std::shared_ptr<Client> client, const Node& registration) {
    auto wrapped = child_bytes(registration, "link_code_pairing_wrapped_primary_ephemeral_pub");
    if (!wrapped || wrapped->size() != corvana_core::pair_code::wrapped_key_size) {
        log::warn(log_target, "Missing or invalid primary wrapped ephemeral pub in notification");
        co_return;
    }
    auto identity = child_bytes(registration, "primary_identity_pub");
    if (!identity || identity->size() != 32) {
        log::warn(log_target, "Missing or invalid primary identity pub in notification");
        co_return;
    }
    auto ref = child_bytes(registration, "link_code_pairing_ref");
    if (!ref) {
        log::warn(log_target, "primary_hello missing link_code_pairing_ref");
        co_return;
    }

    StageTwoInput input;
    {
        auto& slot = *client->pair_code_state();
        auto guard = co_await slot.lock.lock();
        auto* waiting = std::get_if<PairCodeState::Waiting>(&slot.state.value);
        if (!waiting) {
            log::warn(log_target, "Received primary_hello but not in waiting state");
            co_return;
        }
        if (!std::ranges::equal(waiting->pairing_ref, *ref)) {
            log::warn(log_target,
                      "primary_hello ref does not match the outstanding request; ignoring");
            co_return;
        }
        const Nanos now = monotonic_nanos();
        if (now > waiting->expires_at) {
            log::warn(log_target, "primary_hello arrived {}s after the code expired; ignoring",
                      (now - waiting->expires_at) / 1'000'000'000);
            co_return;
        }
        if (waiting->attempts >= max_primary_hellos) {
            log::warn(log_target, "Exceeded max primary_hello attempts for this code; abandoning");
            co_return;
        }
        waiting->attempts += 1;
        input.pairing_ref = waiting->pairing_ref;
        input.phone_digits = waiting->phone_digits;
        input.code = waiting->code;
        input.ephemeral = waiting->ephemeral;
        input.wrapped_primary_ephemeral.assign(wrapped->begin(), wrapped->end());
        std::ranges::copy(*identity, input.primary_identity.begin());
        input.attempt = waiting->attempts;
        log::info(log_target, "Phone confirmed code entry, processing stage 2");
    }
    auto& runtime = client->runtime();
    runtime.spawn_detached(expire_code_timer(client, input.pairing_ref, input.attempt));
    runtime.spawn_detached(handle_primary_hello(client, std::move(input)));
}

Task<void> apply_refresh(std::shared_ptr<Client> client, const Node& registration) {
    auto ref = child_bytes(registration, "link_code_pairing_ref");
    if (!ref) {
        log::warn(log_target, "refresh_code missing link_code_pairing_ref");
        co_return;
    }
    const bool force_manual =
        registration.attr_text("force_manual_refresh") == std::optional<std::string>("true");
    bool matched = false;
    {
        auto& slot = *client->pair_code_state();
        auto guard = co_await slot.lock.lock();
        const auto* waiting = std::get_if<PairCodeState::Waiting>(&slot.state.value);
        if (waiting && std::ranges::equal(waiting->pairing_ref, *ref)) {
            slot.state.value = PairCodeState::Idle{};
            matched = true;
        }
    }
    if (!matched) {
        log::warn(log_target, "refresh_code ref does not match the outstanding request; ignoring");
        co_return;
    }
    log::info(log_target, "Server requested pair-code refresh (force_manual={})",
              force_manual ? "true" : "false");
    client->event_bus()->dispatch(
        corvana_core::ClientEvent{corvana_core::event::PairingCodeExpired{force_manual}});
}

bool is_timeout(const IqError& error) {
    if (std::holds_alternative<IqError::Timeout>(error.kind)) return true;
    const auto* unclassified = std::get_if<IqError::Unclassified>(&error.kind);
    return unclassified &&
           std::holds_alternative<corvana_core::CoreIqError::Timeout>(unclassified->error.kind);
}

}  // namespace

Task<void> handle_link_code_notification(std::shared_ptr<Client> client, const Node& registration) {
    const auto stage = registration.attr_text("stage");
    if (stage == std::optional<std::string>("primary_hello")) {
        co_await admit_primary_hello(std::move(client), registration);
    } else if (stage == std::optional<std::string>("refresh_code")) {
        co_await apply_refresh(std::move(client), registration);
    } else {
        log::warn(log_target, "Ignoring link_code_companion_reg notification with stage {}",
                  stage ? fmt::format("Some({})", corvana_runtime::debug_quoted(*stage)) : "None");
    }
}

Task<void> handle_primary_hello(std::shared_ptr<Client> client, StageTwoInput input) {
    auto& slot = *client->pair_code_state();
    // Held until companion_finish is on the wire: a second primary_hello, a refresh or a
    // write-off of this code waits until this attempt has committed its key and sent its answer.
    auto first_hold = co_await slot.lock.lock();
    auto held =
        std::make_shared<std::optional<corvana_runtime::Mutex::Guard>>(std::move(first_hold));
    const auto* waiting = std::get_if<PairCodeState::Waiting>(&slot.state.value);
    if (!waiting || waiting->pairing_ref != input.pairing_ref) co_return;

    auto unwrapped = std::make_shared<std::expected<corvana_core::pair_code::Key32, PairCodeError>>(
        std::unexpected(PairCodeError{PairCodeError::NotWaiting{}}));
    {
        auto wrapped = std::make_shared<std::vector<std::uint8_t>>(input.wrapped_primary_ephemeral);
        auto code = input.code;
        std::function<void()> unwrap = [unwrapped, wrapped, code] {
            *unwrapped = corvana_core::pair_code::unwrap_ephemeral_key(*wrapped, code);
        };
        co_await client->runtime().spawn_blocking(std::move(unwrap));
    }
    if (!*unwrapped) {
        log::error(log_target, "Failed to decrypt primary ephemeral pub: {}",
                   unwrapped->error().to_string());
        co_return;
    }

    const auto device = client->persistence()->device();
    auto bundle = corvana_core::pair_code::derive_bundle_keys(
        input.ephemeral, **unwrapped, input.primary_identity, device->identity_key);
    if (!bundle) {
        log::error(log_target, "Failed to prepare key bundle: {}", bundle.error().to_string());
        co_return;
    }
    corvana_core::DeviceChange change{
        corvana_core::DeviceChange::SetAdvSecretKey{bundle->adv_secret}};
    co_await client->persistence()->update_device(std::move(change));

    const std::string id = client->generate_request_id();
    auto finish = std::make_shared<Node>(corvana_core::pair_code::build_companion_finish_iq(
        input.phone_digits, bundle->wrapped_bundle, device->identity_key.public_key.bytes(),
        input.pairing_ref, id));
    std::weak_ptr<Client> weak = client;
    IqSendOperation send = [weak, finish]() -> Task<std::expected<void, corvana_core::SendError>> {
        auto self = weak.lock();
        if (!self)
            co_return std::unexpected(
                corvana_core::SendError{corvana_core::SendError::NotConnected{}});
        auto sent = co_await self->send_node(std::move(*finish));
        co_return sent;
    };
    IqAfterSend release = [held] { held->reset(); };
    auto answer = co_await client->await_iq_response(id, companion_finish_limit, std::move(send),
                                                     std::move(release));
    held->reset();
    if (answer) {
        log::info(log_target, "Sent companion_finish, waiting for pair-success");
        co_return;
    }
    if (is_timeout(answer.error())) {
        log::warn(log_target,
                  "companion_finish went unanswered; leaving the pair-success timer to write the "
                  "code off");
        co_return;
    }
    const std::string text = answer.error().to_string();
    log::error(log_target, "companion_finish failed: {}", text);
    const bool abandoned = co_await abandon_code(client, input.pairing_ref, input.attempt);
    if (abandoned) {
        auto failure = classify_failure(corvana_runtime::ErrorRef(answer.error()));
        client->event_bus()->dispatch(corvana_core::ClientEvent{
            corvana_core::event::PairingCodeFailed{text, failure.reason, failure.backoff}});
    }
}

Task<bool> abandon_code(std::shared_ptr<Client> client, std::vector<std::uint8_t> pairing_ref,
                        std::uint32_t attempt) {
    auto& slot = *client->pair_code_state();
    auto guard = co_await slot.lock.lock();
    const auto* waiting = std::get_if<PairCodeState::Waiting>(&slot.state.value);
    if (!waiting || waiting->pairing_ref != pairing_ref || waiting->attempts != attempt)
        co_return false;
    slot.state.value = PairCodeState::Idle{};
    // A late pair-success for this attempt can no longer be verified.
    corvana_core::DeviceChange change{corvana_core::DeviceChange::SetAdvSecretKey{}};
    corvana_signal::system_rng().fill(
        std::get<corvana_core::DeviceChange::SetAdvSecretKey>(change.kind).key);
    co_await client->persistence()->update_device(std::move(change));
    co_await pair::stop_qr_rotation(client);
    co_return true;
}

Task<void> expire_code_timer(std::shared_ptr<Client> client, std::vector<std::uint8_t> pairing_ref,
                             std::uint32_t attempt) {
    co_await client->runtime().sleep(pair_success_wait);
    const bool abandoned = co_await abandon_code(client, std::move(pairing_ref), attempt);
    if (!abandoned) co_return;
    log::warn(log_target,
              "No pair-success within {} of companion_finish; the code will not complete",
              short_duration(pair_success_wait));
    client->event_bus()->dispatch(
        corvana_core::ClientEvent{corvana_core::event::PairingCodeExpired{false}});
}

Task<void> take_pending_state(std::shared_ptr<Client> client, std::uint32_t attempt) {
    auto& slot = *client->pair_code_state();
    auto guard = co_await slot.lock.lock();
    const auto* waiting = std::get_if<PairCodeState::Waiting>(&slot.state.value);
    if (waiting && waiting->attempts == attempt) slot.state.value = PairCodeState::Idle{};
}

}  // namespace pair_code
}  // namespace corvana
