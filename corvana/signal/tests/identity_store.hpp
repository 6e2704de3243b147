#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corvana_signal/protocol/storage/traits.hpp"

namespace corvana_signal::test {

// Trusts everything unless told otherwise; answers at once or, when `blocking`, only by waiting.
class TestIdentityStore final : public IdentityStore {
  public:
    KeyPair own = KeyPair::generate();
    std::uint32_t registration_id = 4321;
    bool trusted = true;
    bool blocking = false;
    // When set, saving fails with it.
    std::optional<SignalProtocolError> save_failure;
    std::vector<IdentityDirection> asked;
    std::map<std::string, IdentityKey> saved;

    SignalTask<KeyPair> get_identity_key_pair() override { co_return own; }
    SignalTask<std::uint32_t> get_local_registration_id() override { co_return registration_id; }
    SignalTask<bool> save_identity(const ProtocolAddress& a, const IdentityKey& k) override {
        if (save_failure) co_return std::unexpected(*save_failure);
        co_return save(a, k);
    }
    SignalResult<TryAnswer<bool>> try_save_identity(const ProtocolAddress& a, const IdentityKey& k) override {
        if (blocking) return TryAnswer<bool>(WouldBlock{});
        return TryAnswer<bool>(save(a, k));
    }
    SignalTask<bool> is_trusted_identity(const ProtocolAddress&, const IdentityKey&,
                                         IdentityDirection direction) override {
        asked.push_back(direction);
        co_return trusted;
    }
    SignalResult<TryAnswer<bool>> try_is_trusted_identity(const ProtocolAddress&, const IdentityKey&,
                                                          IdentityDirection) override {
        if (blocking) return TryAnswer<bool>(WouldBlock{});
        return TryAnswer<bool>(trusted);
    }
    SignalTask<std::optional<IdentityKey>> get_identity(const ProtocolAddress& a) override {
        auto it = saved.find(a.to_string());
        co_return it == saved.end() ? std::optional<IdentityKey>{} : std::optional(it->second);
    }

  private:
    bool save(const ProtocolAddress& a, const IdentityKey& k) {
        auto [it, inserted] = saved.try_emplace(a.to_string(), k);
        const bool replaced = !inserted && !(it->second == k);
        it->second = k;
        return replaced;
    }
};

}  // namespace corvana_signal::test
