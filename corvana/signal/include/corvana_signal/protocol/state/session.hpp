#pragma once

// One double-ratchet session with one remote device, and the record of every session kept for a
// device address with its stored form.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "corvana_proto/schema/signal.hpp"
#include "corvana_signal/error.hpp"
#include "corvana_signal/keys.hpp"
#include "corvana_signal/protocol/ratchet/keys.hpp"

namespace corvana_signal {

using SessionStructure = corvana_proto::signal_proto::SessionStructure;
using ChainStructure = corvana_proto::signal_proto::SessionStructure_Chain;
using StoredMessageKey = corvana_proto::signal_proto::SessionStructure_Chain_MessageKey;

// One kept message key: a seed with its counter, or keys kept whole as they were stored.
struct SeedMessageKey {
    std::uint32_t index = 0;
    SecretBytes<32> seed;
};
using MessageKeyEntry = std::variant<SeedMessageKey, StoredMessageKey>;
using MessageKeyList = std::vector<MessageKeyEntry>;

inline constexpr std::size_t max_receiver_chains = 5;
// A chain keeping more than this many keys is cut back to `kept_message_keys_after_trim`
// before the next one is added.
inline constexpr std::size_t max_message_keys = 2050;
inline constexpr std::size_t kept_message_keys_after_trim = 2000;
inline constexpr std::uint32_t max_reservation_jump = 2000;
inline constexpr std::size_t max_archived_states = 40;

struct ReceiverChainInfo {
    std::vector<std::uint8_t> ratchet_key;
    std::optional<std::uint32_t> index;
};

// Either a chain key, or only the index of a chain whose key is no longer kept.
using ReceiverChainKey = std::variant<ChainKey, std::uint32_t>;

struct PendingPreKeyItems {
    std::optional<std::uint32_t> pre_key_id;
    std::uint32_t signed_pre_key_id = 0;
    PublicKey base_key;
};

class SessionState {
  public:
    using Result = std::expected<void, SignalProtocolError>;

    SessionState() = default;
    SessionState(const SessionState&) = default;
    SessionState(SessionState&&) noexcept = default;
    SessionState& operator=(const SessionState& other);
    SessionState& operator=(SessionState&& other) noexcept;
    // Wipes the root key and the sending chain's private key; chain and kept message keys wipe
    // themselves when their last holder lets go.
    ~SessionState();
    SessionState(std::uint8_t version, const PublicKey& local_identity,
                 const PublicKey& remote_identity, const RootKey& root_key,
                 const PublicKey& base_key);
    // The stored form; its receiving chains' kept keys move into the lists.
    static SessionState from_structure(SessionStructure structure);
    // The stored form with the kept keys merged back; the state is unchanged.
    SessionStructure to_structure() const;

    const SessionStructure& structure() const { return structure_; }
    SessionStructure& structure() { return structure_; }

    std::uint32_t session_version() const;  // absent or 0 counts as 2
    std::expected<PublicKey, SignalProtocolError> local_identity_key() const;
    std::expected<std::optional<PublicKey>, SignalProtocolError> remote_identity_key() const;
    std::expected<bool, SignalProtocolError> identities_match() const;
    std::expected<PublicKey, SignalProtocolError> sender_ratchet_key() const;
    std::expected<PrivateKey, SignalProtocolError> sender_ratchet_private_key() const;
    std::expected<ChainKey, SignalProtocolError> sender_chain_key() const;
    std::expected<RootKey, SignalProtocolError> root_key() const;
    std::expected<std::optional<ReceiverChainKey>, SignalProtocolError> get_receiver_chain_key(
        const PublicKey& their_ratchet_key) const;
    std::expected<std::optional<PendingPreKeyItems>, SignalProtocolError>
    unacknowledged_pre_key_message_items() const;
    std::vector<ReceiverChainInfo> receiver_chain_info() const;
    std::uint32_t previous_counter() const { return structure_.previous_counter.value_or(0); }
    bool has_sender_chain() const { return structure_.sender_chain.has_value(); }

    void set_sender_chain(const KeyPair& ratchet_key, const ChainKey& chain_key);
    Result set_sender_chain_key(const ChainKey& chain_key);
    void add_receiver_chain(const PublicKey& their_ratchet_key, const ChainKey& chain_key);
    Result set_receiver_chain_key(const PublicKey& their_ratchet_key, const ChainKey& chain_key);
    Result set_message_keys(const PublicKey& their_ratchet_key, const MessageKeyGenerator& keys);
    std::expected<std::optional<MessageKeyGenerator>, SignalProtocolError> remove_message_keys(
        const PublicKey& their_ratchet_key, std::uint32_t counter);
    void replace_ratchet_state(std::vector<ChainStructure> receiver_chains,
                               std::vector<std::shared_ptr<MessageKeyList>> message_key_lists,
                               const RootKey& root_key, std::optional<ChainStructure> sender_chain,
                               std::uint32_t previous_counter);
    void set_unacknowledged_pre_key_message(std::optional<std::uint32_t> pre_key_id,
                                            std::uint32_t signed_pre_key_id,
                                            const PublicKey& base_key);
    void clear_unacknowledged_pre_key_message() { structure_.pending_pre_key.reset(); }
    void set_registration_ids(std::uint32_t local, std::uint32_t remote);

    Result fast_forward_to_reservation(std::uint32_t reserved);
    // As above; a chain that cannot be moved is dropped and logged. Never fails.
    void apply_reservation(std::uint32_t reserved);

    const std::vector<std::shared_ptr<MessageKeyList>>& message_key_lists() const {
        return message_key_lists_;
    }

    friend bool operator==(const SessionState& a, const SessionState& b);

  private:
    // The position of the receiving chain of `their_ratchet_key`; none when no chain matches.
    std::expected<std::optional<std::size_t>, SignalProtocolError> find_receiver_chain(
        const PublicKey& their_ratchet_key) const;

    SessionStructure structure_;
    // One slot per receiving chain; a null slot keeps no keys. Shared with copies, copied before
    // a change.
    std::vector<std::shared_ptr<MessageKeyList>> message_key_lists_;
};

// The stored `SessionStructure` bytes of a state.
std::vector<std::uint8_t> encode_state(const SessionState& state);

using WriterGeneration = std::array<std::uint8_t, 16>;

class SessionRecord {
  public:
    SessionRecord() = default;
    explicit SessionRecord(SessionState current) : current_state_(std::move(current)) {}

    static std::expected<SessionRecord, SignalProtocolError> deserialize(
        std::span<const std::uint8_t> bytes, std::optional<WriterGeneration> writer = std::nullopt);
    void serialize(std::vector<std::uint8_t>& output,
                   std::optional<WriterGeneration> writer = std::nullopt) const;
    std::vector<std::uint8_t> serialize(std::optional<WriterGeneration> writer = std::nullopt) const;

    bool archive_current_state();
    void promote_state(SessionState state);
    void promote_old_session(SessionState state);
    std::optional<SessionState> take_previous_state(std::size_t index);
    void restore_previous_state(std::size_t index, const SessionState& state);
    // Puts an archived entry's stored bytes back where they were taken, or at the end.
    void restore_previous_bytes(std::size_t index, std::vector<std::uint8_t> bytes);
    std::expected<bool, SignalProtocolError> promote_matching_session(
        std::uint32_t version, std::span<const std::uint8_t> base_key);

    std::expected<std::vector<std::uint8_t>, SignalProtocolError> alice_base_key() const;
    std::expected<std::uint32_t, SignalProtocolError> remote_registration_id() const;

    std::optional<SessionState>& current_state() { return current_state_; }
    const std::optional<SessionState>& current_state() const { return current_state_; }
    const std::vector<std::vector<std::uint8_t>>& previous_states() const;
    std::uint32_t reserved_sender_index() const { return reserved_sender_index_; }
    void set_reserved_sender_index(std::uint32_t index) { reserved_sender_index_ = index; }
    bool reservation_raised() const { return reservation_raised_; }
    void set_reservation_raised(bool raised) { reservation_raised_ = raised; }

    friend bool operator==(const SessionRecord& a, const SessionRecord& b);

  private:
    std::vector<std::vector<std::uint8_t>>& own_previous_states();

    std::optional<SessionState> current_state_;
    bool reservation_raised_ = false;
    std::uint32_t reserved_sender_index_ = 0;
    std::shared_ptr<std::vector<std::vector<std::uint8_t>>> previous_states_;
};

}  // namespace corvana_signal
