#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_core/errors/client.hpp"

namespace corvana_core {

enum class InfoQueryType : std::uint8_t { Get = 0, Set = 1 };
// "get" or "set".
std::string_view to_string(InfoQueryType type);

// What `InfoQuery::to_node` needs to make an id: the client's prefix and its shared counter.
struct RequestIdSource {
    std::string prefix;
    std::shared_ptr<std::atomic<std::uint64_t>> counter;
};

// One info-query request as a builder describes it; the client gives it an id and sends it.
struct InfoQuery {
    std::optional<corvana_binary::NodeContent> content;
    std::optional<std::string> id;
    // Absent: the client waits 75 seconds.
    std::optional<std::chrono::milliseconds> timeout;
    corvana_binary::Jid to;
    std::optional<corvana_binary::Jid> target;
    std::string_view namespace_;  // a literal: "w:g2", ...
    InfoQueryType query_type = InfoQueryType::Get;

    static InfoQuery get(std::string_view xmlns, const corvana_binary::Jid& to,
                         std::optional<corvana_binary::NodeContent> content);
    static InfoQuery set(std::string_view xmlns, const corvana_binary::Jid& to,
                         std::optional<corvana_binary::NodeContent> content);
    InfoQuery with_target(corvana_binary::Jid target_jid) && {
        target = std::move(target_jid);
        return std::move(*this);
    }

    // The "iq" stanza: "id", "xmlns", "type", "to" and, for a target with a user, "target", in
    // that order. Without `given_id`, the id is the prefix, "-" and the next counter value.
    corvana_binary::Node to_node(const RequestIdSource& ids, std::optional<std::string> given_id) &&;
};

namespace iq {
// Classifies the answer to an info-query: ok for a result, otherwise why not.
std::expected<void, CoreIqError> check_response(const corvana_binary::NodeRef& response);
}  // namespace iq

}  // namespace corvana_core
