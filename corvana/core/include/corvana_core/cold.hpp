#pragma once

// Error values of failure paths that run rarely. Each is built where the failure is found, with
// the fixed wording its callers and logs rely on: a message whose placeholders take the display
// texts of the values given, and, where there is one, the failure beneath kept as the source.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "corvana_binary/jid.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana_binary {
struct Node;
class AttrParser;
}  // namespace corvana_binary

namespace corvana_core::cold {

using corvana_runtime::Error;

// A value written into a message: its display text.
struct Shown {
    template <class T>
    Shown(const T& value) {
        if constexpr (corvana_runtime::ErrorValue<T>) {
            text = corvana_runtime::ErrorRef(value).to_string();
        } else {
            text = fmt::format("{}", value);
        }
    }
    std::string text;
};

// A failure written into a message: its display text and, when it is an error value, the
// failure itself, so that it can be kept as the source.
struct Failure {
    template <class T>
    Failure(const T& failure) {
        if constexpr (corvana_runtime::ErrorValue<T>) {
            text = corvana_runtime::ErrorRef(failure).to_string();
            error.emplace(failure);
        } else {
            text = fmt::format("{}", failure);
        }
    }
    std::string text;
    std::optional<corvana_runtime::AnyError> error;
};

// ---- Sender keys, address mappings, receipts and the Signal cache of the client

// Resetting a group's sender-key device tracking failed, and so did the fallback read.
Error sender_key_clear_failed(const Failure& clear, const Failure& fallback_read);
// The same, when the fallback marking of the devices failed.
Error sender_key_clear_failed_b(const Failure& clear, const Failure& fallback_mark);
// "persisting LID-PN mapping: {}"
Error cache_store_error(const Failure& error);
// "persisting LID-PN mapping batch: {}"
Error cache_store_batch_error(const Failure& error);
Error receipt_error(const Failure& error);
Error played_receipt_error(const Failure& error);
Error signal_cache_error(std::string_view address, std::size_t byte_count);
Error signal_cache_error_b(std::string_view sender_key_name, const Failure& error);
// The app-state failure as the whole message: a typed one is taken whole.
Error appstate_sync_error(const Failure& error);
Error skdm_shortfall_error(std::size_t reached, std::size_t required);
// "Failed to check session for {}: {}"
Error session_check_error(const Shown& device, const Failure& failure);
// The unpadding and decryption failures are written into the text only.
Error unpad_error(const Shown& failure);
Error signal_decrypt_error(const Shown& failure);
// A store failure under a context text of the operation (a fixed or a formatted one).
Error with_context(std::string context, const Failure& store_failure);

// ---- Parsers and key derivations of the protocol core

Error phash_utf8_error(const Failure& failure);
Error identity_key_length_error(std::size_t length);
Error notification_timestamp_error(std::uint64_t timestamp);
Error hkdf_expand_error(const Failure& failure);
// "Invalid IV size: expected 12, got {}"
Error iv_size_error(std::size_t length);
Error key_index_ts_error(std::uint64_t value);
Error key_index_error(std::uint64_t value);
// The parse failure is not kept.
Error appeal_status_error(std::string_view status);
Error group_jid_error(std::string_view address);
Error membership_jid_error(std::string_view address);
Error privacy_token_timestamp_error(std::string_view timestamp, const Failure& failure);
Error timestamp_error(std::string_view timestamp, const Failure& failure);
// "<{tag}> is missing required '{attr}' attribute"
Error missing_attribute_error(std::string_view tag, std::string_view attribute);
// "<{tag}> is missing required <{child}> child"
Error missing_child_error(std::string_view tag, std::string_view child);
Error missing_jid_error();
// Both failures are written into the text only.
Error secret_decrypt_error(const Shown& primary, const Shown& fallback);

// ---- The call-stanza reader. Each takes the failures that `attrs` has noted.

// "<{tag}> attrs: {}", for "call", "offer", "audio" and the other call elements.
Error call_attrs_error(std::string_view tag, corvana_binary::AttrParser& attrs);
Error call_id_missing_error(std::string_view tag, corvana_binary::AttrParser& attrs);
Error call_creator_missing_error(std::string_view tag);
Error audio_enc_missing_error(corvana_binary::AttrParser& attrs);
// "unexpected group-call attributes"; the noted failures are dropped.
Error unexpected_group_call_attrs_error(corvana_binary::AttrParser& attrs);
Error unsupported_call_link_media_error();

// ---- Snapshot recovery of app state

Error recovery_index_error(std::size_t record, std::string_view collection, const Failure& failure);
Error recovery_lthash_error(std::string_view collection, std::size_t length);

// ---- Plain texts that the history-sync and app-state decoders wrap into their own errors

std::string field_overflow_text(std::string_view field, std::size_t position, std::size_t length,
                                std::size_t buffer_length);
inline constexpr std::string_view truncated_varint_text = "truncated or overlong varint";

}  // namespace corvana_core::cold

namespace corvana_core::client {

// An HTTP status that ended a request, as an error value.
struct HttpStatus {
    std::uint16_t code;

    std::string to_string() const;     // "HTTP status 404"
    std::string debug_string() const;  // HttpStatus(404)
    friend bool operator==(const HttpStatus&, const HttpStatus&) = default;
};

// The general error of an HTTP status failure: the message, with the status as its source.
corvana_runtime::Error status_error(std::uint16_t status, std::string message);

// The own phone-number address, or the not-logged-in client error made general (before login).
std::expected<corvana_binary::Jid, corvana_runtime::Error> own_pn_or_error(
    std::optional<corvana_binary::Jid> own_pn);
template <class Client>
    requires requires(const Client& c) { c.own_pn(); }
std::expected<corvana_binary::Jid, corvana_runtime::Error> own_pn_or_error(const Client& client) {
    return own_pn_or_error(client.own_pn());
}

}  // namespace corvana_core::client

namespace corvana_core::download {

// How a media download answered with a status of 300 or more failed.
enum class StatusClass : std::uint8_t {
    Unauthorized = 0,  // 401, 403
    NotFound = 1,      // 404, 410: the medium is gone or expired
    Other = 2,         // any other status of 300 or more
};

// The class of a status, or none below 300.
std::optional<StatusClass> status_class(std::uint16_t status);

struct DownloadStatusFailure {
    StatusClass status_class;
    corvana_runtime::Error error;
};

// "Download failed with status: {}", or "Download media not found/expired with status: {}" for
// the NotFound class; the status is the error's source.
DownloadStatusFailure status_failure(std::uint16_t status, StatusClass status_class);

}  // namespace corvana_core::download

namespace corvana_core::iq {

inline constexpr std::string_view request_log_target = "corvana_core::request";

// Warns once per process that an info-query's `<error>` child carries attributes other than
// "code", "text", "type" and "backoff", children or a payload that the response check does not
// read. Only names reach the log, never values.
void report_unread_error_detail(const corvana_binary::Node& error_child);
// Whether that warning was written.
bool unread_error_detail_reported();

namespace detail {
// Lets the next report warn again; for tests.
void reset_unread_error_detail_reported();
}  // namespace detail

}  // namespace corvana_core::iq

template <>
struct fmt::formatter<corvana_core::client::HttpStatus>
    : corvana_runtime::ErrorFormatter<corvana_core::client::HttpStatus> {};
