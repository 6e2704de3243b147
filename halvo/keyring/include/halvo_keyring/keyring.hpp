#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "corvana_runtime/error_ref.hpp"

namespace halvo::keyring {

// A secret read from the keyring; its bytes are overwritten with zeros when it goes.
class Secret {
public:
    Secret() = default;
    explicit Secret(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    Secret& operator=(Secret&& other) noexcept;
    ~Secret();
    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Why the keyring did not answer.
struct KeyringError {
    enum class Kind : std::uint8_t {
        Locked,       // the keyring must be unlocked first
        Unavailable,  // no keyring service answers
        Failed,       // the service refused or failed
    };
    Kind kind = Kind::Failed;
    std::string message;

    std::string to_string() const { return message; }
    friend bool operator==(const KeyringError&, const KeyringError&) = default;
};

// The OS keyring: binary secrets by service and account name.
class Keyring {
public:
    virtual ~Keyring() = default;
    // None when there is no such entry.
    virtual std::expected<std::optional<Secret>, KeyringError> load(std::string_view service,
                                                                   std::string_view account) = 0;
    virtual std::expected<void, KeyringError> store(std::string_view service, std::string_view account,
                                                    std::span<const std::uint8_t> secret) = 0;
    // Whether there was an entry to remove.
    virtual std::expected<bool, KeyringError> remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace halvo::keyring

template <>
struct fmt::formatter<halvo::keyring::KeyringError>
    : corvana_runtime::ErrorFormatter<halvo::keyring::KeyringError> {};
