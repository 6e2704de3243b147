#pragma once

// The completion step of a typed info-query: the IQ machinery calls it once with the outcome of
// the exchange; it turns that into the request's answer or error and puts it into the one-shot
// channel the requester waits on.

#include <concepts>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "corvana_binary/binary.hpp"
#include "corvana_binary/bytes.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/errors/client.hpp"
#include "corvana_core/request/info_query.hpp"
#include "corvana_runtime/error.hpp"
#include "corvana_runtime/oneshot.hpp"

namespace corvana {

// A request whose answer is parsed from the reply node.
template <class R>
concept TypedIqRequest = requires(const corvana_binary::NodeRef& node) {
    typename R::Response;
    {
        R::parse_response(node)
        } -> std::convertible_to<std::expected<typename R::Response, corvana_runtime::Error>>;
};

// The reply to an info-query: the received stanza and its encoded node bytes.
struct IqReply {
    std::shared_ptr<const corvana_binary::Node> stanza;
    corvana_binary::SharedBytes raw;
};

// What the exchange came to: the reply, or why there is none.
using IqExchange = std::expected<IqReply, corvana_core::IqError>;

template <TypedIqRequest R>
class IqReplyHandoff {
  public:
    using Answer = std::expected<typename R::Response, corvana_core::IqError>;
    using Channel = corvana_runtime::OneShot<Answer>;

    // The step and the receiving end the requester waits on.
    static std::pair<IqReplyHandoff, typename Channel::Receiver> make() {
        auto [sender, receiver] = Channel::make();
        return {IqReplyHandoff(std::move(sender)), std::move(receiver)};
    }

    IqReplyHandoff(IqReplyHandoff&&) noexcept = default;
    IqReplyHandoff& operator=(IqReplyHandoff&&) noexcept = default;

    // Runs once; the step is spent afterwards. A requester that has gone away gets nothing.
    void complete(IqExchange outcome) && {
        if (!sender_) return;
        auto sender = std::move(*sender_);
        sender_.reset();
        Answer answer =
            outcome ? answer_from(*outcome) : Answer(std::unexpected(std::move(outcome.error())));
        (void)sender.set_value(std::move(answer));
    }

    // The answer a reply gives: the server's error passed on, any other failure of the check by
    // its kind; a result decoded again from its bytes (with the decoder's bounds) and parsed.
    static Answer answer_from(const IqReply& reply) {
        if (!reply.stanza)
            return std::unexpected(
                corvana_core::IqError{corvana_core::IqError::ParseError{corvana_runtime::AnyError(
                    corvana_runtime::Error("decoded response has no root node"))}});
        auto checked = corvana_core::iq::check_response(reply.stanza->as_ref());
        if (!checked)
            return std::unexpected(
                corvana_core::IqError::from_core(std::move(checked.error()), reply.stanza));
        auto decoded = corvana_binary::binary::unmarshal(reply.raw);
        if (!decoded)
            return std::unexpected(corvana_core::IqError{corvana_core::IqError::ParseError{
                corvana_runtime::AnyError(std::move(decoded.error()))}});
        std::expected<typename R::Response, corvana_runtime::Error> parsed =
            R::parse_response(decoded->root());
        if (!parsed)
            return std::unexpected(corvana_core::IqError{corvana_core::IqError::ParseError{
                corvana_runtime::AnyError(std::move(parsed.error()))}});
        return std::move(*parsed);
    }

  private:
    explicit IqReplyHandoff(typename Channel::Sender sender) : sender_(std::move(sender)) {}
    std::optional<typename Channel::Sender> sender_;
};

}  // namespace corvana
