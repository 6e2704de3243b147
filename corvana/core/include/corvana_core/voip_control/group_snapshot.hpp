#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "corvana_binary/jid.hpp"
#include "corvana_core/kinds.hpp"
#include "corvana_core/stanza/group_call.hpp"
#include "corvana_core/voip_control/control_gate.hpp"
#include "corvana_runtime/channel.hpp"

// The acceptance of group-call snapshots and the derivation of the devices' RTP synchronisation
// source identifiers, and the resident call session's shared state.
namespace corvana_core::voip {

// A group call's control record: what an incoming snapshot is compared with.
struct CallControlRecord {
    std::string call_id;
    corvana_binary::Jid call_creator;
    std::optional<GroupCallSnapshot> current;
    // Derived from the current snapshot: the call's participant addresses, and per device
    // whatever the call-control task keeps for video.
    std::set<corvana_binary::Jid> addresses;
    std::map<corvana_binary::Jid, std::uint32_t> per_device;
};

// The address text the derivation is keyed with: a LID address without a device reads ":0" before
// the "@", so both spellings of one device give the same identifiers.
std::string normalized_address_text(const corvana_binary::Jid& address);

// The SSRC of `device` at `index`: 4 bytes of HKDF-SHA256 over the call id, salted with the index
// (4 bytes little-endian), with the normalised address text as info, read little-endian.
std::uint32_t derive_ssrc(std::string_view call_id, const corvana_binary::Jid& device,
                          std::uint32_t index);

// Accepts `snapshot` as the call's current one when it is for this call, valid, newer and free
// of SSRC collisions; the outcome says why not otherwise. A refused snapshot leaves the record
// unchanged. Never `UnknownCall`.
GroupCallSnapshotOutcome apply_group_snapshot(CallControlRecord& record,
                                              GroupCallSnapshot snapshot);

// The status a resident session shares between its tasks.
struct ResidentStatus {
    std::uint64_t state = 0;
    std::uint32_t participants = 0;
    std::uint32_t flags = 0;
    friend bool operator==(const ResidentStatus&, const ResidentStatus&) = default;
};

// The status behind its lock; `poisoned` marks a holder that failed while holding it.
struct LockedStatus {
    std::mutex mutex;
    ResidentStatus status;
    bool poisoned = false;
};

// One resident call session's shared parts, as it is created.
struct ResidentSession {
    static constexpr std::size_t command_capacity = 64;

    std::shared_ptr<LockedStatus> status;
    std::pair<corvana_runtime::Channel<ControlEvent>::Sender,
              corvana_runtime::Channel<ControlEvent>::Receiver>
        commands;
    std::pair<corvana_runtime::Channel<std::uint8_t>::Sender,
              corvana_runtime::Channel<std::uint8_t>::Receiver>
        side;
    std::optional<ControlGate> gate;
    // Key bytes of the session; wiped before they are released.
    std::vector<std::uint8_t> key;
    std::function<void()> on_complete;

    static ResidentSession create();
};

// A copy of the status; all zero when the lock is poisoned.
ResidentStatus snapshot_resident_session(LockedStatus& locked);
// Hands an orientation event to the session's gate under its lock: true when the gate took it,
// false when it dropped it or there is no gate.
bool update_participant_locked(LockedStatus& locked, std::optional<ControlGate>& gate,
                               ControlEvent event);
// Releases a session: runs its completion callback and overwrites its key bytes, the whole
// capacity, before they are freed.
void tear_down(ResidentSession session);

}  // namespace corvana_core::voip
