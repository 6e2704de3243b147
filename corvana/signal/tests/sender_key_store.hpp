#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvana_runtime/mutex.hpp"
#include "corvana_signal/protocol/storage/traits.hpp"

namespace corvana_signal::test {

// Sender-key records kept in their stored form under one writer token, as a cache would keep
// them, so every operation runs through the record's codec. Counts writes and can fail loads or
// writes.
class TestSenderKeyStore final : public SenderKeyStore {
  public:
    std::map<std::string, std::vector<std::uint8_t>> stored;
    WriterToken writer{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
                       0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0};
    int writes = 0;
    // Whether the record last written had moved its reservation.
    bool last_advanced = false;
    std::optional<SignalProtocolError> load_failure;
    std::optional<SignalProtocolError> store_failure;
    std::map<std::string, std::shared_ptr<corvana_runtime::Mutex>> locks;

    SignalTask<void> store_sender_key(const SenderKeyName& name,
                                      const SenderKeyRecord& record) override {
        if (store_failure) co_return std::unexpected(*store_failure);
        ++writes;
        last_advanced = record.reservation_advanced();
        stored[std::string(name.text())] = record.serialize(writer);
        co_return SignalResult<void>{};
    }
    SignalTask<std::optional<SenderKeyRecord>> load_sender_key(const SenderKeyName& name) override {
        if (load_failure) co_return std::unexpected(*load_failure);
        const auto found = stored.find(std::string(name.text()));
        if (found == stored.end()) co_return std::optional<SenderKeyRecord>{};
        auto record = SenderKeyRecord::deserialize(found->second, writer);
        if (!record) co_return std::unexpected(record.error());
        co_return std::optional<SenderKeyRecord>(std::move(*record));
    }
    std::shared_ptr<corvana_runtime::Mutex> sender_key_lock(const SenderKeyName& name) override {
        return lock_for(std::string(name.text()));
    }
    std::shared_ptr<corvana_runtime::Mutex> sender_key_setup_lock(
        const SenderKeyName& name) override {
        return lock_for(std::string(name.text()) + "::setup");
    }

    // The record as a fresh reader would see it.
    std::optional<SenderKeyRecord> read(const SenderKeyName& name) const {
        const auto found = stored.find(std::string(name.text()));
        if (found == stored.end()) return std::nullopt;
        auto record = SenderKeyRecord::deserialize(found->second, writer);
        if (!record) return std::nullopt;
        return std::move(*record);
    }
    void put(const SenderKeyName& name, const SenderKeyRecord& record) {
        stored[std::string(name.text())] = record.serialize(writer);
    }

  private:
    std::shared_ptr<corvana_runtime::Mutex> lock_for(const std::string& key) {
        auto& slot = locks[key];
        if (!slot) slot = std::make_shared<corvana_runtime::Mutex>();
        return slot;
    }
};

}  // namespace corvana_signal::test
