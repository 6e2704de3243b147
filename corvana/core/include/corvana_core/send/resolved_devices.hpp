#pragma once

// The devices one send goes to, with the values derived from them once and shared by every
// message sent to the same list.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "corvana_binary/jid.hpp"

namespace corvana_core {

// A slot filled at most once: the first writer wins, later writers drop their value, and readers
// of a filled slot take no lock.
template <class T>
class OnceCell {
public:
    OnceCell() = default;
    OnceCell(const OnceCell&) = delete;
    OnceCell& operator=(const OnceCell&) = delete;
    ~OnceCell() { delete value_.load(std::memory_order_acquire); }

    const T* get() const { return value_.load(std::memory_order_acquire); }
    // The slot's value after the attempt: `value` if the slot was empty, else what it held.
    const T& set(T value) const {
        auto fresh = std::make_unique<T>(std::move(value));
        T* expected = nullptr;
        if (value_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel))
            return *fresh.release();
        return *expected;
    }

private:
    mutable std::atomic<T*> value_{nullptr};
};

using JidListPair = std::pair<std::vector<corvana_binary::Jid>, std::vector<corvana_binary::Jid>>;

// Recipient devices first (`split` of them), then the sender's other devices.
struct ResolvedDevices {
    std::vector<corvana_binary::Jid> devices;
    std::size_t split = 0;
    OnceCell<std::string> phash;
    OnceCell<JidListPair> derived;
    // The group phash and the own device it was computed for.
    OnceCell<std::pair<corvana_binary::Jid, std::string>> group_phash;

    ResolvedDevices() = default;
    ResolvedDevices(std::vector<corvana_binary::Jid> list, std::size_t recipients)
        : devices(std::move(list)), split(recipients) {}

    // Fills `derived` when the pair's first list is as long as `devices` (or takes what is there);
    // a pair of another length comes back to the caller.
    std::variant<const JidListPair*, JidListPair> offer_derived(JidListPair candidate);
};

namespace dm {
// The devices of a direct message without the sending device (under either of its addresses),
// recipients first. Devices compare by user text and device number.
ResolvedDevices collect_target_devices(std::vector<corvana_binary::Jid> devices, const corvana_binary::Jid& own_pn,
                                       const std::optional<corvana_binary::Jid>& own_lid);
std::span<const corvana_binary::Jid> recipient_devices_slice(const ResolvedDevices& resolved);
std::span<const corvana_binary::Jid> own_devices_slice(const ResolvedDevices& resolved);
}  // namespace dm

namespace lists {
JidListPair freeze_pair(std::vector<corvana_binary::Jid> first, std::vector<corvana_binary::Jid> second);
}  // namespace lists

namespace resolved_devices {
// The direct message's phash over every device, computed once while it succeeds.
std::optional<std::string> participant_hash(const ResolvedDevices& resolved);
// The group phash: the participants plus the own device, without duplicates.
std::optional<std::string> compute_participant_hash(std::span<const corvana_binary::Jid> participants,
                                                    const corvana_binary::Jid& own_device);
// As above, cached for the first own device it is asked for.
std::optional<std::string> cached_participant_hash(const ResolvedDevices& resolved,
                                                   const corvana_binary::Jid& own_device);
}  // namespace resolved_devices

}  // namespace corvana_core
