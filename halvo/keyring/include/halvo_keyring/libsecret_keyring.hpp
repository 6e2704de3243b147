#pragma once

#include "halvo_keyring/keyring.hpp"

namespace halvo::keyring {

// The desktop's Secret Service through libsecret: one entry per service and account in the
// default collection, the secret kept as binary.
class LibsecretKeyring final : public Keyring {
public:
    std::expected<std::optional<Secret>, KeyringError> load(std::string_view service, std::string_view account) override;
    std::expected<void, KeyringError> store(std::string_view service, std::string_view account,
                                            std::span<const std::uint8_t> secret) override;
    std::expected<bool, KeyringError> remove(std::string_view service, std::string_view account) override;
};

}  // namespace halvo::keyring
