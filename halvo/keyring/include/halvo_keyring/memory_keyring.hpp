#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "halvo_keyring/keyring.hpp"

namespace halvo::keyring {

// A keyring in memory, for tests: it can be locked, absent, or forget what it is given.
class MemoryKeyring final : public Keyring {
public:
    std::expected<std::optional<Secret>, KeyringError> load(std::string_view service, std::string_view account) override;
    std::expected<void, KeyringError> store(std::string_view service, std::string_view account,
                                            std::span<const std::uint8_t> secret) override;
    std::expected<bool, KeyringError> remove(std::string_view service, std::string_view account) override;

    void set_locked(bool locked);
    void set_unavailable(bool unavailable);
    // Accepts writes and keeps nothing, as a keyring that does not retain its entries.
    void set_forgetful(bool forgetful);
    std::size_t size() const;
    std::vector<std::pair<std::string, std::string>> entries() const;  // (service, account)

private:
    std::optional<KeyringError> refusal() const;

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::vector<std::uint8_t>> entries_;
    bool locked_ = false;
    bool unavailable_ = false;
    bool forgetful_ = false;
};

}  // namespace halvo::keyring
