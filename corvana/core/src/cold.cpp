#include "corvana_core/cold.hpp"

#include <utility>

#include <fmt/format.h>

#include "corvana_binary/node.hpp"
#include "corvana_core/errors/client.hpp"

namespace corvana_core::cold {

namespace {

// The message, keeping the failure as the source when it is an error value.
Error over(std::string message, const Failure& failure) {
    return Error(std::move(message), failure.error);
}

// The failures a call element's attribute reader noted, taken out of it as one error.
corvana_binary::BinaryError noted(corvana_binary::AttrParser& attrs) {
    return corvana_binary::BinaryError::AttrList{attrs.take_errors()};
}

}  // namespace

Error sender_key_clear_failed(const Failure& clear, const Failure& fallback_read) {
    return Error(fmt::format("sender-key tracker clear failed ({}); fallback read failed: {}",
                             clear.text, fallback_read.text));
}

Error sender_key_clear_failed_b(const Failure& clear, const Failure& fallback_mark) {
    return Error(fmt::format("sender-key tracker clear failed ({}); cold-mark fallback failed: {}",
                             clear.text, fallback_mark.text));
}

Error cache_store_error(const Failure& error) {
    return over(fmt::format("persisting LID-PN mapping: {}", error.text), error);
}

Error cache_store_batch_error(const Failure& error) {
    return over(fmt::format("persisting LID-PN mapping batch: {}", error.text), error);
}

Error receipt_error(const Failure& error) {
    return over(fmt::format("Failed to send read receipt: {}", error.text), error);
}

Error played_receipt_error(const Failure& error) {
    return over(fmt::format("Failed to send played receipt: {}", error.text), error);
}

Error signal_cache_error(std::string_view address, std::size_t byte_count) {
    return Error(fmt::format("Corrupted identity key for {}: expected 32 bytes, got {}", address,
                             byte_count));
}

Error signal_cache_error_b(std::string_view sender_key_name, const Failure& error) {
    return over(fmt::format("sender key serialize for {}: {}", sender_key_name, error.text), error);
}

Error appstate_sync_error(const Failure& error) {
    if (error.error) return Error::from(*error.error);
    return Error(error.text);
}

Error skdm_shortfall_error(std::size_t reached, std::size_t required) {
    return Error(fmt::format("sender-key distribution encrypted {} of {} required targets", reached,
                             required));
}

Error session_check_error(const Shown& device, const Failure& failure) {
    return over(fmt::format("Failed to check session for {}: {}", device.text, failure.text),
                failure);
}

Error unpad_error(const Shown& failure) {
    return Error(fmt::format("message unpad failed: {}", failure.text));
}

Error signal_decrypt_error(const Shown& failure) {
    return Error(fmt::format("Signal decrypt failed: {}", failure.text));
}

Error with_context(std::string context, const Failure& store_failure) {
    if (store_failure.error) return Error(std::move(context), store_failure.error);
    return Error::with_source(std::move(context), Error(store_failure.text));
}

Error phash_utf8_error(const Failure& failure) {
    return over(fmt::format("phash is not valid utf-8: {}", failure.text), failure);
}

Error identity_key_length_error(std::size_t length) {
    return Error(fmt::format("Invalid identity key length: got {}, expected 32", length));
}

Error notification_timestamp_error(std::uint64_t timestamp) {
    return Error(fmt::format("notification timestamp {} exceeds i64::MAX", timestamp));
}

Error hkdf_expand_error(const Failure& failure) {
    return over(fmt::format("HKDF expand failed: {}", failure.text), failure);
}

Error iv_size_error(std::size_t length) {
    return Error(fmt::format("Invalid IV size: expected {}, got {}", 12, length));
}

Error key_index_ts_error(std::uint64_t value) {
    return Error(fmt::format("key-index-list 'ts' value {} exceeds i64::MAX", value));
}

Error key_index_error(std::uint64_t value) {
    return Error(fmt::format("device 'key-index' value {} exceeds u32::MAX", value));
}

Error appeal_status_error(std::string_view status) {
    return Error(fmt::format("invalid appeal status '{}'", status));
}

Error group_jid_error(std::string_view address) {
    return Error(fmt::format("invalid group jid: {}", address));
}

Error membership_jid_error(std::string_view address) {
    return Error(fmt::format("invalid jid in membership request: {}", address));
}

Error privacy_token_timestamp_error(std::string_view timestamp, const Failure& failure) {
    return over(fmt::format("invalid timestamp '{}' in privacy_token notification: {}", timestamp,
                            failure.text),
                failure);
}

Error timestamp_error(std::string_view timestamp, const Failure& failure) {
    return over(fmt::format("invalid timestamp '{}': {}", timestamp, failure.text), failure);
}

Error missing_attribute_error(std::string_view tag, std::string_view attribute) {
    return Error(fmt::format("<{}> is missing required '{}' attribute", tag, attribute));
}

Error missing_child_error(std::string_view tag, std::string_view child) {
    return Error(fmt::format("<{}> is missing required <{}> child", tag, child));
}

Error missing_jid_error() {
    return Error(std::string("missing required attribute 'jid'"));
}

Error secret_decrypt_error(const Shown& primary, const Shown& fallback) {
    return Error(fmt::format("secret-encrypted decrypt failed: primary={}; fallback={}",
                             primary.text, fallback.text));
}

Error call_attrs_error(std::string_view tag, corvana_binary::AttrParser& attrs) {
    auto failures = noted(attrs);
    auto message = fmt::format("<{}> attrs: {}", tag, failures.to_string());
    return Error::with_source(std::move(message), std::move(failures));
}

Error call_id_missing_error(std::string_view tag, corvana_binary::AttrParser& attrs) {
    auto failures = noted(attrs);
    auto message = fmt::format("<{}> missing 'call-id': {}", tag, failures.to_string());
    return Error::with_source(std::move(message), std::move(failures));
}

Error call_creator_missing_error(std::string_view tag) {
    return Error(fmt::format("<{}> missing 'call-creator'", tag));
}

Error audio_enc_missing_error(corvana_binary::AttrParser& attrs) {
    auto failures = noted(attrs);
    auto message = fmt::format("<audio> missing 'enc': {}", failures.to_string());
    return Error::with_source(std::move(message), std::move(failures));
}

Error unexpected_group_call_attrs_error(corvana_binary::AttrParser& attrs) {
    attrs.take_errors();
    return Error(std::string("unexpected group-call attributes"));
}

Error unsupported_call_link_media_error() {
    return Error(std::string("unsupported call-link media"));
}

Error recovery_index_error(std::size_t record, std::string_view collection,
                           const Failure& failure) {
    return over(fmt::format("recovery record {} of {} has an unreadable index: {}", record,
                            collection, failure.text),
                failure);
}

Error recovery_lthash_error(std::string_view collection, std::size_t length) {
    return Error(fmt::format("snapshot recovery for {} carries a {}-byte ltHash, not 128",
                             collection, length));
}

std::string field_overflow_text(std::string_view field, std::size_t position, std::size_t length,
                                std::size_t buffer_length) {
    return fmt::format("{} field overflows buffer: pos={}, len={}, buf={}", field, position, length,
                       buffer_length);
}

}  // namespace corvana_core::cold

namespace corvana_core::client {

std::string HttpStatus::to_string() const {
    return fmt::format("HTTP status {}", code);
}

std::string HttpStatus::debug_string() const {
    return fmt::format("HttpStatus({})", code);
}

corvana_runtime::Error status_error(std::uint16_t status, std::string message) {
    return corvana_runtime::Error::with_source(std::move(message), HttpStatus{status});
}

std::expected<corvana_binary::Jid, corvana_runtime::Error> own_pn_or_error(
    std::optional<corvana_binary::Jid> own_pn) {
    if (own_pn) return std::move(*own_pn);
    return std::unexpected(corvana_runtime::Error::from(ClientError{ClientError::NotLoggedIn{}}));
}

}  // namespace corvana_core::client

namespace corvana_core::download {

std::optional<StatusClass> status_class(std::uint16_t status) {
    if (status < 300) return std::nullopt;
    if (status == 401 || status == 403) return StatusClass::Unauthorized;
    if (status == 404 || status == 410) return StatusClass::NotFound;
    return StatusClass::Other;
}

DownloadStatusFailure status_failure(std::uint16_t status, StatusClass status_class) {
    auto message = status_class == StatusClass::NotFound
                       ? fmt::format("Download media not found/expired with status: {}", status)
                       : fmt::format("Download failed with status: {}", status);
    return {status_class, client::status_error(status, std::move(message))};
}

}  // namespace corvana_core::download
