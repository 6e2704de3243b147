#pragma once

#include <cstdint>
#include <string>

#include <fmt/core.h>

#include "corvana_runtime/error_ref.hpp"

namespace corvana_core {

// Why the client refuses to process an incoming message; its code is the error code of the
// negative acknowledgement sent to the service.
class ReceiveFailureReason {
public:
    enum class Kind : std::uint8_t {
        UnsupportedMessage,            // 415
        StaleGroupAddressingMode,      // 421
        NewChatMessagesCapped,         // 475
        ParsingError,                  // 487
        UnrecognizedStanza,            // 488
        UnrecognizedStanzaClass,       // 489
        UnrecognizedStanzaType,        // 490
        InvalidProtobuf,               // 491
        InvalidHostedCompanionStanza,  // 493
        MissingMessageSecret,          // 495
        SignalErrorOldCounter,         // 496
        MessageDeletedOnPeer,          // 499
        UnhandledError,                // 500
        UnsupportedAdminRevoke,        // 550
        UnsupportedLIDGroup,           // 551
        DBOperationFailed,             // 552
        Unknown,                       // any other code, carried unchanged
    };

    constexpr ReceiveFailureReason(Kind kind) : kind_(kind) {}
    // Unknown with `code`, even a code of the table.
    static constexpr ReceiveFailureReason unknown(std::int32_t code) {
        ReceiveFailureReason reason(Kind::Unknown);
        reason.unknown_code_ = code;
        return reason;
    }
    // The kind of the table with `code`, else Unknown with it.
    static ReceiveFailureReason from_code(std::int32_t code);

    Kind kind() const { return kind_; }
    std::int32_t code() const;
    std::string debug_string() const;  // UnhandledError, Unknown(599)

    friend bool operator==(const ReceiveFailureReason&, const ReceiveFailureReason&) = default;

private:
    Kind kind_;
    std::int32_t unknown_code_ = 0;
};

}  // namespace corvana_core

template <>
struct fmt::formatter<corvana_core::ReceiveFailureReason>
    : corvana_runtime::DebugFormatter<corvana_core::ReceiveFailureReason> {};
