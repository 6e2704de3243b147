#pragma once

// Error values of failure paths that run rarely. Each takes the text of the failure it is given
// and returns the general error value with the fixed wording its callers and logs rely on.

#include <cstddef>
#include <string_view>

#include <fmt/format.h>

#include "corvana_runtime/error.hpp"

namespace corvana_core::cold {

using corvana_runtime::Error;

// Resetting a group's sender-key device tracking failed, and so did the fallback read.
template <class ClearError, class ReadError>
Error sender_key_clear_failed(const ClearError& clear, const ReadError& fallback_read) {
    return {fmt::format("sender-key tracker clear failed ({}); fallback read failed: {}", clear,
                        fallback_read),
            {}};
}

// The same, when the fallback marking of the devices failed.
template <class ClearError, class MarkError>
Error sender_key_clear_failed_b(const ClearError& clear, const MarkError& fallback_mark) {
    return {fmt::format("sender-key tracker clear failed ({}); cold-mark fallback failed: {}",
                        clear, fallback_mark),
            {}};
}

template <class StoreError>
Error cache_store_error(const StoreError& error) {
    return {fmt::format("persisting LID-PN mapping: {}", error), {}};
}

template <class ClientError>
Error receipt_error(const ClientError& error) {
    return {fmt::format("Failed to send read receipt: {}", error), {}};
}

template <class ClientError>
Error played_receipt_error(const ClientError& error) {
    return {fmt::format("Failed to send played receipt: {}", error), {}};
}

inline Error signal_cache_error(std::string_view address, std::size_t byte_count) {
    return {fmt::format("Corrupted identity key for {}: expected 32 bytes, got {}", address,
                        byte_count),
            {}};
}

template <class SignalError>
Error signal_cache_error_b(std::string_view sender_key_name, const SignalError& error) {
    return {fmt::format("sender key serialize for {}: {}", sender_key_name, error), {}};
}

template <class AppStateError>
Error appstate_sync_error(const AppStateError& error) {
    return {fmt::format("{}", error), {}};
}

inline Error skdm_shortfall_error(std::size_t reached, std::size_t required) {
    return {fmt::format("sender-key distribution encrypted {} of {} required targets", reached,
                        required),
            {}};
}

}  // namespace corvana_core::cold
