#include "corvana_core/errors/receive_failure.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace corvana_core {

namespace {

using Kind = ReceiveFailureReason::Kind;

struct Entry {
    std::string_view name;
    std::int32_t code;
};

// In the order of `Kind`, Unknown excluded.
constexpr std::array<Entry, 16> entries = {{
    {"UnsupportedMessage", 415},
    {"StaleGroupAddressingMode", 421},
    {"NewChatMessagesCapped", 475},
    {"ParsingError", 487},
    {"UnrecognizedStanza", 488},
    {"UnrecognizedStanzaClass", 489},
    {"UnrecognizedStanzaType", 490},
    {"InvalidProtobuf", 491},
    {"InvalidHostedCompanionStanza", 493},
    {"MissingMessageSecret", 495},
    {"SignalErrorOldCounter", 496},
    {"MessageDeletedOnPeer", 499},
    {"UnhandledError", 500},
    {"UnsupportedAdminRevoke", 550},
    {"UnsupportedLIDGroup", 551},
    {"DBOperationFailed", 552},
}};

}  // namespace

ReceiveFailureReason ReceiveFailureReason::from_code(std::int32_t code) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].code == code) return ReceiveFailureReason(static_cast<Kind>(i));
    }
    return unknown(code);
}

std::int32_t ReceiveFailureReason::code() const {
    if (kind_ == Kind::Unknown) return unknown_code_;
    return entries[static_cast<std::size_t>(kind_)].code;
}

std::string ReceiveFailureReason::debug_string() const {
    if (kind_ == Kind::Unknown) return fmt::format("Unknown({})", unknown_code_);
    return std::string(entries[static_cast<std::size_t>(kind_)].name);
}

}  // namespace corvana_core
