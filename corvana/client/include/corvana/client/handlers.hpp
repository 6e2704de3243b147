#pragma once

// The stanza router and the session-level stanza handlers: login outcome, acknowledgements,
// stream errors, info bulletins and the server's own info-queries.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "corvana/client/dispatch.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/errors/connect_failure.hpp"
#include "corvana_core/events/client_event.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana {

class Client;

// Processes the stanzas of one top-level tag. Stateless; shared between the table and the tasks
// that run it.
class StanzaHandler {
  public:
    virtual ~StanzaHandler() = default;
    // Lives as long as the program.
    virtual std::string_view tag() const = 0;
    // Whether the stanza was handled; sets `acked` when it took care of the acknowledgement.
    virtual corvana_runtime::Task<bool> handle(std::shared_ptr<Client> client, SharedNode node,
                                               AckFlag acked) const = 0;
};

// Top-level tag to handler. Filled while the client is built, read-only afterwards.
class StanzaRouter final : public StanzaRoutes {
  public:
    // A second handler for a tag is a fault of the construction code: the program stops.
    void register_handler(std::shared_ptr<const StanzaHandler> handler);
    // Exact, case-sensitive match of the whole tag.
    std::shared_ptr<const StanzaHandler> get(std::string_view tag) const;
    std::size_t size() const { return handlers_.size(); }

    bool serves(std::string_view tag) const override { return get(tag) != nullptr; }
    corvana_runtime::Task<std::optional<bool>> route(std::shared_ptr<Client> client,
                                                     SharedNode node, AckFlag acked) const override;

    // The twelve handlers of a client: "message", "receipt", "iq", "success", "failure",
    // "stream:error", "ib", "notification", "ack", "chatstate", "call", "presence".
    static std::shared_ptr<StanzaRouter> standard();

  private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    std::unordered_map<std::string, std::shared_ptr<const StanzaHandler>, Hash, std::equal_to<>>
        handlers_;
};

namespace stanza {

// What a "failure" stanza says about a refused login.
struct FailureInfo {
    std::optional<corvana_core::ConnectFailureReason> reason;
    // The reason number as read; 0 when there is none.
    std::uint32_t raw_reason = 0;
    // Present only when it fits in 31 bits.
    std::optional<std::uint32_t> code;
    std::optional<std::uint64_t> expire;
    std::optional<std::string> location;
    std::optional<std::string> message;
    std::optional<std::string> url;
    std::optional<std::string> logout_message_header;
    std::optional<std::string> logout_message_subtext;
    std::optional<std::string> logout_message_locale;
};

FailureInfo parse_failure_reason(const corvana_binary::Node& failure);
// The logout texts, when the header or the subtext is present.
std::optional<corvana_core::event::LogoutMessage> failure_details(const FailureInfo& info);

// The cause kinds of a stream error, beside the login failure kinds 0 to 14.
inline constexpr std::uint32_t stream_error_code_kind = 15;
inline constexpr std::uint32_t stream_conflict_kind = 17;

// A dirty notice of an "ib" stanza.
struct DirtyNotice {
    std::string type;
    std::optional<std::uint64_t> timestamp;
};
// Fails with the unusable timestamp text.
std::expected<DirtyNotice, std::string> parse_dirty_notice(std::string type,
                                                           std::optional<std::string> timestamp);

}  // namespace stanza

namespace handlers {

corvana_runtime::Task<void> handle_success(std::shared_ptr<Client> client, SharedNode node);
corvana_runtime::Task<void> handle_failure(std::shared_ptr<Client> client, SharedNode node);
corvana_runtime::Task<void> handle_ack(std::shared_ptr<Client> client, SharedNode node);
corvana_runtime::Task<void> handle_stream_error(std::shared_ptr<Client> client, SharedNode node);
corvana_runtime::Task<void> handle_ib(std::shared_ptr<Client> client, SharedNode node);
corvana_runtime::Task<void> handle_iq(std::shared_ptr<Client> client, SharedNode node);

// The minimum client-expiration deadline after now.
inline constexpr std::int64_t min_expiration_lead_seconds = 259'200;

}  // namespace handlers

}  // namespace corvana
