#include "halvo_keyring/memory_keyring.hpp"

#include "corvana_sqlite/key.hpp"

namespace halvo::keyring {

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        corvana_sqlite::wipe(bytes_);
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

Secret::~Secret() { corvana_sqlite::wipe(bytes_); }

std::optional<KeyringError> MemoryKeyring::refusal() const {
    if (unavailable_) return KeyringError{KeyringError::Kind::Unavailable, "no keyring service answers"};
    if (locked_) return KeyringError{KeyringError::Kind::Locked, "the keyring is locked"};
    return std::nullopt;
}

std::expected<std::optional<Secret>, KeyringError> MemoryKeyring::load(std::string_view service,
                                                                        std::string_view account) {
    std::lock_guard lock(mutex_);
    if (auto refused = refusal()) return std::unexpected(*refused);
    const auto found = entries_.find({std::string(service), std::string(account)});
    if (found == entries_.end()) return std::optional<Secret>();
    return std::optional<Secret>(Secret(found->second));
}

std::expected<void, KeyringError> MemoryKeyring::store(std::string_view service, std::string_view account,
                                                       std::span<const std::uint8_t> secret) {
    std::lock_guard lock(mutex_);
    if (auto refused = refusal()) return std::unexpected(*refused);
    if (forgetful_) return {};
    auto& slot = entries_[{std::string(service), std::string(account)}];
    corvana_sqlite::wipe(slot);
    slot.assign(secret.begin(), secret.end());
    return {};
}

std::expected<bool, KeyringError> MemoryKeyring::remove(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    if (auto refused = refusal()) return std::unexpected(*refused);
    const auto found = entries_.find({std::string(service), std::string(account)});
    if (found == entries_.end()) return false;
    corvana_sqlite::wipe(found->second);
    entries_.erase(found);
    return true;
}

void MemoryKeyring::set_locked(bool locked) {
    std::lock_guard lock(mutex_);
    locked_ = locked;
}

void MemoryKeyring::set_unavailable(bool unavailable) {
    std::lock_guard lock(mutex_);
    unavailable_ = unavailable;
}

void MemoryKeyring::set_forgetful(bool forgetful) {
    std::lock_guard lock(mutex_);
    forgetful_ = forgetful;
}

std::size_t MemoryKeyring::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::vector<std::pair<std::string, std::string>> MemoryKeyring::entries() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, std::string>> names;
    for (const auto& [name, secret] : entries_) names.push_back(name);
    return names;
}

}  // namespace halvo::keyring
