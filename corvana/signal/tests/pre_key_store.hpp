#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "corvana_signal/protocol/storage/traits.hpp"

namespace corvana_signal::test {

// One-time and signed pre-keys in memory; removals are recorded, not only applied.
class CountingPreKeyStore final : public PreKeyStore, public SignedPreKeyStore {
  public:
    std::map<std::uint32_t, PreKeyRecordStructure> pre_keys;
    std::map<std::uint32_t, SignedPreKeyRecordStructure> signed_pre_keys;
    std::vector<std::uint32_t> removed;

    SignalTask<PreKeyRecordStructure> get_pre_key(std::uint32_t id) override {
        auto it = pre_keys.find(id);
        if (it == pre_keys.end())
            co_return std::unexpected(SignalProtocolError{SignalProtocolError::InvalidPreKeyId{}});
        co_return it->second;
    }
    SignalTask<void> save_pre_key(std::uint32_t id, const PreKeyRecordStructure& record) override {
        pre_keys[id] = record;
        co_return SignalResult<void>{};
    }
    SignalTask<void> remove_pre_key(std::uint32_t id) override {
        removed.push_back(id);
        pre_keys.erase(id);
        co_return SignalResult<void>{};
    }
    SignalTask<SignedPreKeyRecordStructure> get_signed_pre_key(std::uint32_t id) override {
        auto it = signed_pre_keys.find(id);
        if (it == signed_pre_keys.end())
            co_return std::unexpected(SignalProtocolError{SignalProtocolError::InvalidSignedPreKeyId{}});
        co_return it->second;
    }
    SignalTask<void> remove_signed_pre_key(std::uint32_t) override { co_return SignalResult<void>{}; }
};

}  // namespace corvana_signal::test
