#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvana_binary/node.hpp"
#include "corvana_core/stanza/call_attrs.hpp"

namespace corvana_core::call_stanza {

// The node's byte content; none for child nodes, a text or no content.
inline const std::vector<std::uint8_t>* bytes_of(const corvana_binary::Node& node) {
    return node.content ? node.content->bytes() : nullptr;
}

// Reads one group-call element's attributes in order under the attribute rules. The first
// failure sticks and every later read gives an empty value, so a parser reads what it needs and
// checks once; the failure reported is the first in reading order.
class CallAttrReader {
public:
    explicit CallAttrReader(const corvana_binary::Node& node) : node_(node), parser_(node) {}

    std::string required_str(std::string_view key) {
        return take(required_str_attr(node_.attrs, key)).value_or(std::string());
    }
    std::uint32_t required_u32(std::string_view key) {
        return take(required_u32_attr(node_.attrs, key)).value_or(0);
    }
    std::optional<std::uint32_t> optional_u32(std::string_view key) {
        return take(optional_u32_attr(node_.attrs, key)).value_or(std::nullopt);
    }
    corvana_binary::Jid required_jid(std::string_view key) {
        return take(required_jid_attr(parser_, key)).value_or(corvana_binary::Jid());
    }
    // A malformed value is only noted by the attribute reader and counts as absent.
    std::optional<corvana_binary::Jid> optional_jid(std::string_view key) {
        return parser_.jid(key, false);
    }
    std::optional<std::string> optional_str(std::string_view key) const { return node_.attr_text(key); }
    bool flag(std::string_view key) const { return flag_attr(node_.attrs, key); }

    // Fails when the attribute reader noted a malformed attribute.
    void reject_unexpected() {
        if (!failure_) take(reject_unexpected_attrs(parser_));
    }
    void fail(std::string message) {
        if (!failure_) failure_ = Error(std::move(message));
    }
    bool failed() const { return failure_.has_value(); }
    std::unexpected<Error> error() { return std::unexpected(std::move(*failure_)); }

private:
    template <class T>
    std::optional<T> take(std::expected<T, Error> result) {
        if (failure_) return std::nullopt;
        if (!result) {
            failure_ = std::move(result.error());
            return std::nullopt;
        }
        return *std::move(result);
    }
    void take(std::expected<void, Error> result) {
        if (!failure_ && !result) failure_ = std::move(result.error());
    }

    const corvana_binary::Node& node_;
    corvana_binary::AttrParser parser_;
    std::optional<Error> failure_;
};

}  // namespace corvana_core::call_stanza
