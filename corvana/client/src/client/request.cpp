#include <atomic>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "corvana/client.hpp"
#include "corvana/client/request.hpp"
#include "corvana_runtime/oneshot.hpp"
#include "corvana_runtime/overloaded.hpp"
#include "corvana_runtime/signal.hpp"
#include "corvana_runtime/timeout.hpp"

namespace corvana {

using namespace boost::asio::experimental::awaitable_operators;
using corvana_core::IqError;
using corvana_core::SendError;
using corvana_runtime::Task;

namespace {

// Which branch of the answer race is started first; drawn per request so neither wins ties.
bool request_race_order() {
    thread_local std::minstd_rand generator{std::random_device{}()};
    return (generator() & 1u) != 0;
}

IqError iq_failure(auto kind) {
    return IqError{std::move(kind)};
}

}  // namespace

IqError iq_error_from_send(SendError error) {
    return std::visit(
        corvana_runtime::Overloaded{
            [](SendError::NotConnected&) { return iq_failure(IqError::NotConnected{}); },
            [](SendError::Socket& e) { return iq_failure(IqError::Socket{std::move(e.error)}); },
            [](SendError::EncryptSend& e) {
                return iq_failure(IqError::EncryptSend{std::move(e.error)});
            },
            [&](auto&) { return iq_failure(IqError::ClientState{std::move(error)}); },
        },
        error.kind);
}

std::string Client::generate_request_id() {
    const std::uint64_t n = request_counter_->fetch_add(1, std::memory_order_seq_cst);
    std::string id = id_prefix_;
    id += '-';
    id += std::to_string(n);
    return id;
}

Task<IqResult> Client::send_iq(std::string id, corvana_core::InfoQuery query) {
    if (!query.id) query.id = std::move(id);
    auto answer = co_await send_iq_node(std::move(query));
    co_return answer;
}

Task<IqResult> Client::send_iq(std::string id, std::vector<std::uint8_t> encoded) {
    std::weak_ptr<Client> weak = weak_from_this();
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::move(encoded));
    IqSendOperation send = [weak, bytes]() -> Task<std::expected<void, SendError>> {
        auto self = weak.lock();
        if (!self) co_return std::unexpected(SendError{SendError::NotConnected{}});
        auto sent = co_await self->send_frame(std::move(*bytes));
        co_return sent;
    };
    auto answer = co_await await_iq_response(std::move(id), default_iq_timeout, std::move(send));
    co_return answer;
}

Task<IqResult> Client::send_iq_node(corvana_core::InfoQuery query) {
    std::string id = query.id ? *query.id : generate_request_id();
    const corvana_runtime::Duration limit = query.timeout
                                                ? corvana_runtime::Duration(*query.timeout)
                                                : corvana_runtime::Duration(default_iq_timeout);
    corvana_core::RequestIdSource ids{id_prefix_, request_counter_};
    auto node = std::make_shared<corvana_binary::Node>(std::move(query).to_node(ids, id));
    std::weak_ptr<Client> weak = weak_from_this();
    IqSendOperation send = [weak, node]() -> Task<std::expected<void, SendError>> {
        auto self = weak.lock();
        if (!self) co_return std::unexpected(SendError{SendError::NotConnected{}});
        auto sent = co_await self->send_node(std::move(*node));
        co_return sent;
    };
    auto answer = co_await await_iq_response(std::move(id), limit, std::move(send));
    co_return answer;
}

Task<std::expected<WaiterRegistration, IqError>> Client::register_and_send(
    std::string id, corvana_runtime::OneShot<SharedNode>::Sender waiter, IqSendOperation send,
    IqAfterSend after) {
    // A request needs a running client and a live connection; nothing is registered otherwise.
    if (!running_.load(std::memory_order_relaxed) || !connected_.load(std::memory_order_relaxed)) {
        co_return std::unexpected(IqError{IqError::NotConnected{}});
    }
    auto sequence = response_waiters_->insert_numbered(
        id, ResponseWaiter{ResponseWaiter::Response{std::move(waiter)}});
    if (!sequence) co_return std::unexpected(IqError{IqError::DuplicateRequestId{std::move(id)}});
    WaiterRegistration registration(std::move(id), response_waiters_, *sequence);

    if (!running_.load(std::memory_order_acquire) || !connected_.load(std::memory_order_acquire)) {
        co_return std::unexpected(IqError{IqError::NotConnected{}});
    }
    auto sent = co_await send();
    if (!sent) co_return std::unexpected(iq_error_from_send(std::move(sent.error())));
    if (after) after();
    co_return std::move(registration);
}

namespace {

// Registration, send, and the wait on the channel; the registration goes when this ends.
Task<IqResult> exchange_iq(Client& client, std::string id,
                           corvana_runtime::OneShot<SharedNode>::Sender waiter,
                           corvana_runtime::OneShot<SharedNode>::Receiver& answer,
                           IqSendOperation send, IqAfterSend after) {
    auto registration = co_await client.register_and_send(std::move(id), std::move(waiter),
                                                          std::move(send), std::move(after));
    if (!registration) co_return std::unexpected(std::move(registration.error()));
    auto received = co_await answer.receive();
    if (!received) co_return std::unexpected(IqError{IqError::InternalChannelClosed{}});
    co_return IqResult(std::move(*received));
}

}  // namespace

Task<IqResult> Client::await_iq_response(std::string id, corvana_runtime::Duration limit,
                                         IqSendOperation send, IqAfterSend after) {
    auto [waiter, answer] = corvana_runtime::OneShot<SharedNode>::make();
    auto shutdown = connection_shutdown_signal();
    corvana_runtime::Notify::Waiter listener(shutdown->event);

    using Timed = std::expected<IqResult, corvana_runtime::runtime::Elapsed>;
    std::optional<Timed> timed;
    auto exchange = exchange_iq(*this, std::move(id), std::move(waiter), answer, std::move(send),
                                std::move(after));
    auto run_timed = [](corvana_runtime::Runtime& runtime, corvana_runtime::Duration limit,
                        Task<IqResult> inner, std::optional<Timed>& out) -> Task<void> {
        out.emplace(co_await corvana_runtime::runtime::timeout(runtime, limit, std::move(inner)));
    };
    auto branch_a = run_timed(runtime_, limit, std::move(exchange), timed);
    auto branch_b = corvana_runtime::runtime::wait_for_signal(&listener, shutdown->fired);
    if (request_race_order()) {
        co_await (std::move(branch_a) || std::move(branch_b));
    } else {
        co_await (std::move(branch_b) || std::move(branch_a));
    }

    if (!timed) {
        // The connection's shutdown came first: a teardown cut the wait.
        co_return std::unexpected(IqError{IqError::NotConnected{}});
    }
    if (!*timed) {
        // An answer that the router delivered in the same turn as the limit still counts.
        auto late = answer.try_receive();
        if (!late) co_return std::unexpected(IqError{IqError::Timeout{}});
        timed.emplace(IqResult(std::move(*late)));
    }
    IqResult result = std::move(**timed);
    if (!result) {
        // A waiter dropped by a teardown is the connection going, not a lost channel.
        if (std::holds_alternative<IqError::InternalChannelClosed>(result.error().kind) &&
            shutdown->has_fired()) {
            co_return std::unexpected(IqError{IqError::NotConnected{}});
        }
        co_return result;
    }
    auto checked = corvana_core::iq::check_response((*result)->as_ref());
    if (!checked)
        co_return std::unexpected(IqError::from_core(std::move(checked.error()), *result));
    co_return result;
}

}  // namespace corvana
