#include "corvana_core/errors/store.hpp"

#include <fmt/format.h>

#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/overloaded.hpp"

namespace corvana_core {

using corvana_runtime::debug_quoted;
using corvana_runtime::Overloaded;
using S = std::string;
using R = std::optional<corvana_runtime::ErrorRef>;

std::string StoreError::to_string() const {
    return std::visit(
        Overloaded{
            [](const Io&) { return S("I/O error"); },
            [](const Serialization&) { return S("serialization/deserialization error"); },
            [](const Validation& e) { return fmt::format("data validation failed: {}", e.text); },
            [](const Connection&) { return S("database connection error"); },
            [](const Database&) { return S("database operation error"); },
            [](const RetriesExhausted& e) {
                return fmt::format("database operation '{}' exhausted retries", e.op);
            },
            [](const Migration&) { return S("migration error"); },
            [](const InvalidConfig& e) {
                return fmt::format("store configuration is invalid: {}", e.text);
            },
            [](const DeviceNotFound& e) {
                return fmt::format("device with ID {} not found", e.id);
            },
        },
        kind);
}

std::string StoreError::debug_string() const {
    return std::visit(
        Overloaded{
            [](const Io& e) { return fmt::format("Io({})", e.error.debug_string()); },
            [](const Serialization& e) {
                return fmt::format("Serialization({})", e.error.debug_string());
            },
            [](const Validation& e) { return fmt::format("Validation({})", debug_quoted(e.text)); },
            [](const Connection& e) {
                return fmt::format("Connection({})", e.error.debug_string());
            },
            [](const Database& e) { return fmt::format("Database({})", e.error.debug_string()); },
            [](const RetriesExhausted& e) {
                return fmt::format("RetriesExhausted {{ op: {} }}", debug_quoted(e.op));
            },
            [](const Migration& e) { return fmt::format("Migration({})", e.error.debug_string()); },
            [](const InvalidConfig& e) {
                return fmt::format("InvalidConfig({})", debug_quoted(e.text));
            },
            [](const DeviceNotFound& e) { return fmt::format("DeviceNotFound({})", e.id); },
        },
        kind);
}

std::optional<corvana_runtime::ErrorRef> StoreError::source() const {
    return std::visit(Overloaded{
                          [](const Io& e) -> R { return e.error; },
                          [](const Serialization& e) -> R { return e.error; },
                          [](const Connection& e) -> R { return e.error; },
                          [](const Database& e) -> R { return e.error; },
                          [](const Migration& e) -> R { return e.error; },
                          [](const auto&) -> R { return std::nullopt; },
                      },
                      kind);
}

std::string AppStateKeyError::to_string() const {
    return std::visit(
        Overloaded{
            [](const KeyNotFound& e) { return fmt::format("app state key not found: {}", e.key); },
            [](const Store&) { return S("store error"); },
            [](const Other& e) { return e.error.to_string(); },
        },
        kind);
}

std::string AppStateKeyError::debug_string() const {
    return std::visit(
        Overloaded{
            [](const KeyNotFound& e) {
                return fmt::format("KeyNotFound({})", debug_quoted(e.key));
            },
            [](const Store& e) { return fmt::format("Store({})", e.error.debug_string()); },
            [](const Other& e) { return fmt::format("Other({})", e.error.debug_string()); },
        },
        kind);
}

std::optional<corvana_runtime::ErrorRef> AppStateKeyError::source() const {
    return std::visit(Overloaded{
                          [](const KeyNotFound&) -> R { return std::nullopt; },
                          [](const Store& e) -> R { return e.error; },
                          [](const Other& e) -> R { return e.error; },
                      },
                      kind);
}

std::string VersionLookupError::to_string() const {
    if (const auto* e = std::get_if<Body>(&kind))
        return fmt::format("could not decode the response body from {}: {}", e->url, e->detail);
    const auto& e = std::get<Field>(kind);
    return fmt::format("could not find '{}' in the response from {}", e.field, e.url);
}

std::string VersionLookupError::debug_string() const {
    if (const auto* e = std::get_if<Body>(&kind))
        return fmt::format("Body {{ url: {}, detail: {} }}", debug_quoted(e->url),
                           debug_quoted(e->detail));
    const auto& e = std::get<Field>(kind);
    return fmt::format("Field {{ field: {}, url: {} }}", debug_quoted(e.field),
                       debug_quoted(e.url));
}

}  // namespace corvana_core
