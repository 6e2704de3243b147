#pragma once

// The failures of the protocol store and of the lookups that sit on it. A database, migration or
// serialisation failure is kept whole as a boxed error of its own type, so the store's SQL layer
// plugs its own error in without this header knowing it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/core.h>

#include "corvana_runtime/error_ref.hpp"
#include "corvana_runtime/io_error.hpp"

namespace corvana_core {

// The failure of the protocol store.
struct StoreError {
    struct Io {
        corvana_runtime::IoError error;
        friend bool operator==(const Io&, const Io&) = default;
    };
    struct Serialization {
        corvana_runtime::AnyError error;
        friend bool operator==(const Serialization&, const Serialization&) = default;
    };
    struct Validation {
        std::string text;
        friend bool operator==(const Validation&, const Validation&) = default;
    };
    struct Connection {
        corvana_runtime::AnyError error;
        friend bool operator==(const Connection&, const Connection&) = default;
    };
    struct Database {
        corvana_runtime::AnyError error;
        friend bool operator==(const Database&, const Database&) = default;
    };
    // A store operation gave up after its retries; `op` is its label.
    struct RetriesExhausted {
        std::string op;
        friend bool operator==(const RetriesExhausted&, const RetriesExhausted&) = default;
    };
    struct Migration {
        corvana_runtime::AnyError error;
        friend bool operator==(const Migration&, const Migration&) = default;
    };
    struct InvalidConfig {
        std::string text;
        friend bool operator==(const InvalidConfig&, const InvalidConfig&) = default;
    };
    struct DeviceNotFound {
        std::int32_t id;
        friend bool operator==(const DeviceNotFound&, const DeviceNotFound&) = default;
    };
    // In this order: the index is the variant's number.
    std::variant<Io, Serialization, Validation, Connection, Database, RetriesExhausted, Migration,
                 InvalidConfig, DeviceNotFound>
        kind;

    std::string to_string() const;
    std::string debug_string() const;  // e.g. RetriesExhausted { op: "put_session" }
    std::optional<corvana_runtime::ErrorRef> source() const;
    friend bool operator==(const StoreError&, const StoreError&) = default;
};

// The failure of looking up an app-state sync key.
struct AppStateKeyError {
    struct KeyNotFound {
        std::string key;
        friend bool operator==(const KeyNotFound&, const KeyNotFound&) = default;
    };
    struct Store {
        StoreError error;
        friend bool operator==(const Store&, const Store&) = default;
    };
    struct Other {
        corvana_runtime::AnyError error;
        friend bool operator==(const Other&, const Other&) = default;
    };
    std::variant<KeyNotFound, Store, Other> kind;

    std::string to_string() const;
    std::string debug_string() const;
    std::optional<corvana_runtime::ErrorRef> source() const;
    friend bool operator==(const AppStateKeyError&, const AppStateKeyError&) = default;
};

// The failure of reading the web client's current version from the service's web resources.
struct VersionLookupError {
    struct Body {
        std::string url;
        std::string detail;
        friend bool operator==(const Body&, const Body&) = default;
    };
    struct Field {
        std::string_view field;  // a literal
        std::string url;
        friend bool operator==(const Field&, const Field&) = default;
    };
    std::variant<Body, Field> kind;

    std::string to_string() const;
    std::string debug_string() const;
    friend bool operator==(const VersionLookupError&, const VersionLookupError&) = default;
};

}  // namespace corvana_core

template <>
struct fmt::formatter<corvana_core::StoreError>
    : corvana_runtime::ErrorFormatter<corvana_core::StoreError> {};
template <>
struct fmt::formatter<corvana_core::AppStateKeyError>
    : corvana_runtime::ErrorFormatter<corvana_core::AppStateKeyError> {};
template <>
struct fmt::formatter<corvana_core::VersionLookupError>
    : corvana_runtime::ErrorFormatter<corvana_core::VersionLookupError> {};
