#include "corvana_signal/protocol/state/session.hpp"

#include <algorithm>

#include <openssl/crypto.h>

#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/fatal.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_signal/crypto/digest.hpp"

namespace corvana_signal {

namespace {

namespace schema = corvana_proto::signal_proto;
using Error = SignalProtocolError;
using Bytes = std::vector<std::uint8_t>;
using corvana_proto::SharedBytes;

constexpr std::string_view state_log_target = "corvana_signal::protocol::state::session";

std::unexpected<Error> invalid(std::string_view text) {
    return std::unexpected(Error{Error::InvalidSessionStructure{text}});
}

Bytes serialized(const PublicKey& key) {
    const auto bytes = key.serialize();
    return {bytes.begin(), bytes.end()};
}

// A key with type byte 5 and more than 32 bytes, read from its first 33.
std::optional<PublicKey> read_key(std::span<const std::uint8_t> bytes) {
    if (bytes.size() <= PublicKey::size || bytes[0] != static_cast<std::uint8_t>(KeyType::Djb))
        return std::nullopt;
    auto key = PublicKey::deserialize(bytes);
    if (!key) return std::nullopt;
    return *key;
}

template <std::size_t N>
std::array<std::uint8_t, N> to_array(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes.begin(), N, out.begin());
    return out;
}

std::uint32_t entry_counter(const MessageKeyEntry& entry) {
    if (const auto* seed = std::get_if<SeedMessageKey>(&entry)) return seed->index;
    return std::get<StoredMessageKey>(entry).index.value_or(0);
}

bool entry_has_index(const MessageKeyEntry& entry) {
    if (std::holds_alternative<SeedMessageKey>(entry)) return true;
    return std::get<StoredMessageKey>(entry).index.has_value();
}

ChainStructure::ChainKey chain_key_structure(const ChainKey& key) {
    ChainStructure::ChainKey out;
    out.index = key.index;
    out.key = SharedBytes(key.key.bytes);
    return out;
}

// Decodes one stored session with the record limits.
std::optional<SessionStructure> decode_structure(std::span<const std::uint8_t> bytes) {
    corvana_proto::DecodeBudget budget;
    auto view = SessionStructure::decode_view(bytes, corvana_proto::DecodeContext::top_level(budget));
    if (!view) return std::nullopt;
    return SessionStructure::from_view(*view);
}

Bytes encode_structure(const SessionStructure& structure) {
    corvana_proto::SizeCache cache;
    const auto size = SessionStructure::compute_size(structure, cache);
    Bytes out(size);
    SessionStructure::write_to(structure, cache, out.data());
    return out;
}

// A minimal reader of the record's top level, for the fields the schema does not know.
struct TopLevelField {
    std::uint32_t number = 0;
    std::uint8_t wire_type = 0;
    std::uint64_t varint = 0;
    std::span<const std::uint8_t> bytes;
};

bool read_varint(std::span<const std::uint8_t> in, std::size_t& pos, std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 70; shift += 7) {
        if (pos >= in.size()) return false;
        const auto b = in[pos++];
        if (shift == 63 && b > 1) return false;
        value |= std::uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

// The next field at `pos`; false on a malformed key, length or value.
bool next_field(std::span<const std::uint8_t> in, std::size_t& pos, TopLevelField& field) {
    std::uint64_t key = 0;
    if (!read_varint(in, pos, key)) return false;
    field.number = static_cast<std::uint32_t>(key >> 3);
    field.wire_type = static_cast<std::uint8_t>(key & 7);
    if (field.number == 0 || (key >> 3) > 0x1FFFFFFF) return false;
    switch (field.wire_type) {
        case 0:
            return read_varint(in, pos, field.varint);
        case 1:
            if (in.size() - pos < 8) return false;
            pos += 8;
            return true;
        case 2: {
            std::uint64_t length = 0;
            if (!read_varint(in, pos, length) || length > in.size() - pos) return false;
            field.bytes = in.subspan(pos, length);
            pos += length;
            return true;
        }
        case 5:
            if (in.size() - pos < 4) return false;
            pos += 4;
            return true;
        default:
            return false;
    }
}

void put_varint(Bytes& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

std::size_t varint_length(std::uint64_t v) {
    std::size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// SessionState

namespace {

// The secrets a state holds in buffers of its own (not shared with copies).
void wipe_secrets(SessionStructure& structure) {
    wipe(structure.root_key);
    if (structure.sender_chain) wipe(structure.sender_chain->sender_ratchet_key_private);
}

}  // namespace

SessionState& SessionState::operator=(const SessionState& other) {
    if (this == &other) return *this;
    wipe_secrets(structure_);
    structure_ = other.structure_;
    message_key_lists_ = other.message_key_lists_;
    return *this;
}

SessionState& SessionState::operator=(SessionState&& other) noexcept {
    if (this == &other) return *this;
    wipe_secrets(structure_);
    structure_ = std::move(other.structure_);
    message_key_lists_ = std::move(other.message_key_lists_);
    return *this;
}

SessionState::~SessionState() { wipe_secrets(structure_); }

SessionState::SessionState(std::uint8_t version, const PublicKey& local_identity,
                           const PublicKey& remote_identity, const RootKey& root_key,
                           const PublicKey& base_key) {
    structure_.session_version = version;
    structure_.local_identity_public = serialized(local_identity);
    structure_.remote_identity_public = serialized(remote_identity);
    structure_.root_key = Bytes(root_key.key.bytes.begin(), root_key.key.bytes.end());
    structure_.previous_counter = 0;
    structure_.remote_registration_id = 0;
    structure_.local_registration_id = 0;
    structure_.alice_base_key = serialized(base_key);
}

SessionState SessionState::from_structure(SessionStructure structure) {
    SessionState state;
    for (auto& chain : structure.receiver_chains) {
        if (chain.message_keys.empty()) {
            state.message_key_lists_.push_back(nullptr);
            continue;
        }
        auto list = std::make_shared<MessageKeyList>();
        list->reserve(chain.message_keys.size());
        for (auto& stored : chain.message_keys) {
            const bool seed_form = stored.seed && stored.seed->size() == 32 && stored.index &&
                                   !stored.cipher_key && !stored.mac_key && !stored.iv;
            if (seed_form)
                list->push_back(SeedMessageKey{*stored.index, SecretBytes<32>(to_array<32>(*stored.seed))});
            else
                list->push_back(std::move(stored));
        }
        chain.message_keys.clear();
        state.message_key_lists_.push_back(std::move(list));
    }
    state.structure_ = std::move(structure);
    return state;
}

SessionStructure SessionState::to_structure() const {
    SessionStructure copy = structure_;
    for (std::size_t i = 0; i < message_key_lists_.size() && i < copy.receiver_chains.size(); ++i) {
        const auto& list = message_key_lists_[i];
        if (!list) continue;
        auto& keys = copy.receiver_chains[i].message_keys;
        for (const auto& entry : *list) {
            if (const auto* seed = std::get_if<SeedMessageKey>(&entry)) {
                StoredMessageKey stored;
                stored.index = seed->index;
                stored.seed = SharedBytes(seed->seed.bytes);
                keys.push_back(std::move(stored));
            } else {
                keys.push_back(std::get<StoredMessageKey>(entry));
            }
        }
    }
    return copy;
}

std::vector<std::uint8_t> encode_state(const SessionState& state) {
    const bool any_keys = std::ranges::any_of(state.message_key_lists(),
                                              [](const auto& l) { return l && !l->empty(); });
    if (!any_keys) return encode_structure(state.structure());
    return encode_structure(state.to_structure());
}

bool operator==(const SessionState& a, const SessionState& b) {
    return encode_state(a) == encode_state(b);
}

std::uint32_t SessionState::session_version() const {
    const auto v = structure_.session_version.value_or(0);
    return v == 0 ? 2 : v;
}

std::expected<PublicKey, SignalProtocolError> SessionState::local_identity_key() const {
    if (!structure_.local_identity_public) return invalid("invalid local identity key");
    auto key = read_key(*structure_.local_identity_public);
    if (!key) return invalid("invalid local identity key");
    return *key;
}

std::expected<std::optional<PublicKey>, SignalProtocolError> SessionState::remote_identity_key()
    const {
    if (!structure_.remote_identity_public || structure_.remote_identity_public->empty())
        return std::optional<PublicKey>{};
    auto key = read_key(*structure_.remote_identity_public);
    if (!key) return invalid("invalid remote identity key");
    return std::optional<PublicKey>(*key);
}

std::expected<bool, SignalProtocolError> SessionState::identities_match() const {
    auto remote = remote_identity_key();
    if (!remote) return std::unexpected(remote.error());
    auto local = local_identity_key();
    if (!local) return std::unexpected(local.error());
    if (!*remote) return false;
    return **remote == *local;
}

std::expected<PublicKey, SignalProtocolError> SessionState::sender_ratchet_key() const {
    if (!structure_.sender_chain) return invalid("missing sender chain");
    const auto& key = structure_.sender_chain->sender_ratchet_key;
    if (!key) return invalid("missing sender ratchet key");
    if (key->empty() || (*key)[0] != 5 || key->size() < PublicKey::serialized_size)
        return invalid("invalid sender chain ratchet key");
    return PublicKey(to_array<32>(std::span(*key).subspan(1)));
}

std::expected<PrivateKey, SignalProtocolError> SessionState::sender_ratchet_private_key() const {
    if (!structure_.sender_chain) return invalid("missing sender chain");
    const auto& key = structure_.sender_chain->sender_ratchet_key_private;
    if (!key) return invalid("missing sender ratchet private key");
    if (key->size() != PrivateKey::size) return invalid("invalid sender chain private ratchet key");
    return PrivateKey(to_array<32>(*key));
}

std::expected<ChainKey, SignalProtocolError> SessionState::sender_chain_key() const {
    if (!structure_.sender_chain) return invalid("missing sender chain");
    const auto& chain_key = structure_.sender_chain->chain_key;
    if (!chain_key) return invalid("missing sender chain key");
    if (!chain_key->key) return invalid("missing sender chain key bytes");
    if (chain_key->key->size() != 32) return invalid("invalid sender chain key");
    if (!chain_key->index) return invalid("missing sender chain key index");
    return ChainKey{SecretBytes<32>(to_array<32>(*chain_key->key)), *chain_key->index};
}

std::expected<RootKey, SignalProtocolError> SessionState::root_key() const {
    if (!structure_.root_key || structure_.root_key->size() != 32) return invalid("invalid root key");
    return RootKey{SecretBytes<32>(to_array<32>(*structure_.root_key))};
}

std::expected<std::optional<std::size_t>, SignalProtocolError> SessionState::find_receiver_chain(
    const PublicKey& their_ratchet_key) const {
    for (std::size_t i = 0; i < structure_.receiver_chains.size(); ++i) {
        const auto& key = structure_.receiver_chains[i].sender_ratchet_key;
        if (!key) return invalid("missing receiver chain ratchet key");
        if (key->size() != PublicKey::serialized_size || (*key)[0] != 5)
            return invalid("invalid receiver chain ratchet key");
        if (CRYPTO_memcmp(key->data() + 1, their_ratchet_key.bytes().data(), 32) == 0)
            return std::optional<std::size_t>(i);
    }
    return std::optional<std::size_t>{};
}

std::expected<std::optional<ReceiverChainKey>, SignalProtocolError>
SessionState::get_receiver_chain_key(const PublicKey& their_ratchet_key) const {
    auto found = find_receiver_chain(their_ratchet_key);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::optional<ReceiverChainKey>{};
    const auto& chain_key = structure_.receiver_chains[**found].chain_key;
    if (!chain_key) return invalid("missing receiver chain key");
    if (!chain_key->index) return invalid("missing receiver chain key index");
    if (!chain_key->key) return std::optional<ReceiverChainKey>(*chain_key->index);
    if (chain_key->key->size() != 32) return invalid("invalid receiver chain key");
    return std::optional<ReceiverChainKey>(
        ChainKey{SecretBytes<32>(to_array<32>(*chain_key->key)), *chain_key->index});
}

std::expected<std::optional<PendingPreKeyItems>, SignalProtocolError>
SessionState::unacknowledged_pre_key_message_items() const {
    if (!structure_.pending_pre_key) return std::optional<PendingPreKeyItems>{};
    const auto& pending = *structure_.pending_pre_key;
    if (!pending.base_key) return invalid("missing base key");
    auto key = read_key(*pending.base_key);
    if (!key) return invalid("invalid pending PreKey message base key");
    return std::optional<PendingPreKeyItems>(PendingPreKeyItems{
        pending.pre_key_id, static_cast<std::uint32_t>(pending.signed_pre_key_id.value_or(0)), *key});
}

std::vector<ReceiverChainInfo> SessionState::receiver_chain_info() const {
    std::vector<ReceiverChainInfo> info;
    for (const auto& chain : structure_.receiver_chains) {
        ReceiverChainInfo item;
        if (chain.sender_ratchet_key) item.ratchet_key = *chain.sender_ratchet_key;
        if (chain.chain_key) item.index = chain.chain_key->index;
        info.push_back(std::move(item));
    }
    return info;
}

void SessionState::set_sender_chain(const KeyPair& ratchet_key, const ChainKey& chain_key) {
    ChainStructure chain;
    chain.sender_ratchet_key = serialized(ratchet_key.public_key);
    chain.sender_ratchet_key_private =
        Bytes(ratchet_key.private_key.bytes().begin(), ratchet_key.private_key.bytes().end());
    chain.chain_key = chain_key_structure(chain_key);
    if (structure_.sender_chain) wipe(structure_.sender_chain->sender_ratchet_key_private);
    structure_.sender_chain = std::move(chain);
}

SessionState::Result SessionState::set_sender_chain_key(const ChainKey& chain_key) {
    if (!structure_.sender_chain) return invalid("missing sender chain");
    structure_.sender_chain->chain_key = chain_key_structure(chain_key);
    return {};
}

void SessionState::add_receiver_chain(const PublicKey& their_ratchet_key, const ChainKey& chain_key) {
    ChainStructure chain;
    chain.sender_ratchet_key = serialized(their_ratchet_key);
    chain.sender_ratchet_key_private = Bytes{};
    chain.chain_key = chain_key_structure(chain_key);
    structure_.receiver_chains.push_back(std::move(chain));
    message_key_lists_.push_back(nullptr);

    const auto count = structure_.receiver_chains.size();
    if (count <= max_receiver_chains) return;
    if (corvana_runtime::log::enabled(corvana_runtime::log::Level::Debug)) {
        auto ours = sender_ratchet_key();
        const auto* failed = ours ? nullptr : std::get_if<Error::InvalidSessionStructure>(&ours.error().kind);
        const std::string base = ours     ? corvana_runtime::hex_text(ours->bytes())
                                 : failed ? fmt::format("<error: {}>", failed->text)
                                          : fmt::format("<error: {}>", ours.error().to_string());
        corvana_runtime::log::debug(
            state_log_target, "Trimming excessive receiver_chain for session with base key {}, chain count: {}",
            base, count);
    }
    const auto drop = static_cast<std::ptrdiff_t>(count - max_receiver_chains);
    structure_.receiver_chains.erase(structure_.receiver_chains.begin(),
                                     structure_.receiver_chains.begin() + drop);
    message_key_lists_.erase(message_key_lists_.begin(), message_key_lists_.begin() + drop);
}

SessionState::Result SessionState::set_receiver_chain_key(const PublicKey& their_ratchet_key,
                                                          const ChainKey& chain_key) {
    auto found = find_receiver_chain(their_ratchet_key);
    if (!found) return std::unexpected(found.error());
    if (!*found) corvana_runtime::fatal("called set_receiver_chain_key for a non-existent chain");
    structure_.receiver_chains[**found].chain_key = chain_key_structure(chain_key);
    return {};
}

SessionState::Result SessionState::set_message_keys(const PublicKey& their_ratchet_key,
                                                    const MessageKeyGenerator& keys) {
    auto found = find_receiver_chain(their_ratchet_key);
    if (!found) return std::unexpected(found.error());
    if (!*found) corvana_runtime::fatal("called set_message_keys for a non-existent chain");
    auto& slot = message_key_lists_[**found];
    if (!slot)
        slot = std::make_shared<MessageKeyList>();
    else if (slot.use_count() > 1)
        slot = std::make_shared<MessageKeyList>(*slot);
    auto& list = *slot;

    if (list.size() > max_message_keys) {
        std::vector<std::uint32_t> counters;
        counters.reserve(list.size());
        for (const auto& entry : list) counters.push_back(entry_counter(entry));
        const auto nth = counters.size() - kept_message_keys_after_trim - 1;
        std::nth_element(counters.begin(), counters.begin() + static_cast<std::ptrdiff_t>(nth),
                         counters.end());
        const auto threshold = counters[nth];
        std::size_t to_remove = list.size() - kept_message_keys_after_trim;
        std::size_t i = 0;
        while (to_remove > 0 && i < list.size()) {
            if (!entry_has_index(list[i]) || entry_counter(list[i]) <= threshold) {
                list[i] = std::move(list.back());
                list.pop_back();
                --to_remove;
            } else {
                ++i;
            }
        }
    }

    if (const auto* seed = std::get_if<MessageKeyGenerator::Seed>(&keys.form)) {
        list.push_back(SeedMessageKey{seed->counter, seed->seed});
    } else {
        const auto& whole = std::get<MessageKeys>(keys.form);
        StoredMessageKey stored;
        stored.index = whole.counter;
        stored.cipher_key = SharedBytes(whole.cipher_key.bytes);
        stored.mac_key = SharedBytes(whole.mac_key.bytes);
        stored.iv = SharedBytes(whole.iv.bytes);
        list.push_back(std::move(stored));
    }
    return {};
}

std::expected<std::optional<MessageKeyGenerator>, SignalProtocolError>
SessionState::remove_message_keys(const PublicKey& their_ratchet_key, std::uint32_t counter) {
    auto found = find_receiver_chain(their_ratchet_key);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::optional<MessageKeyGenerator>{};
    auto& slot = message_key_lists_[**found];
    if (!slot || slot->empty()) return std::optional<MessageKeyGenerator>{};

    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < slot->size(); ++i) {
        if (!entry_has_index((*slot)[i])) return invalid("missing message key index");
        if (entry_counter((*slot)[i]) == counter) {
            at = i;
            break;
        }
    }
    if (!at) return std::optional<MessageKeyGenerator>{};
    if (slot.use_count() > 1) slot = std::make_shared<MessageKeyList>(*slot);
    MessageKeyEntry entry = std::move((*slot)[*at]);
    (*slot)[*at] = std::move(slot->back());
    slot->pop_back();

    if (auto* seed = std::get_if<SeedMessageKey>(&entry))
        return std::optional<MessageKeyGenerator>(
            MessageKeyGenerator{MessageKeyGenerator::Seed{seed->seed, seed->index}});
    const auto& stored = std::get<StoredMessageKey>(entry);
    if (stored.cipher_key && stored.cipher_key->size() == 32 && stored.mac_key &&
        stored.mac_key->size() == 32 && stored.iv && stored.iv->size() == 16) {
        MessageKeys keys;
        keys.cipher_key = SecretBytes<32>(to_array<32>(*stored.cipher_key));
        keys.mac_key = SecretBytes<32>(to_array<32>(*stored.mac_key));
        keys.iv = SecretBytes<16>(to_array<16>(*stored.iv));
        keys.counter = *stored.index;
        return std::optional<MessageKeyGenerator>(MessageKeyGenerator{keys});
    }
    if (stored.seed && stored.seed->size() == 32)
        return std::optional<MessageKeyGenerator>(MessageKeyGenerator{MessageKeyGenerator::Seed{
            SecretBytes<32>(to_array<32>(*stored.seed)), stored.index.value_or(0)}});
    return invalid("invalid message key format");
}

void SessionState::replace_ratchet_state(
    std::vector<ChainStructure> receiver_chains,
    std::vector<std::shared_ptr<MessageKeyList>> message_key_lists, const RootKey& root_key,
    std::optional<ChainStructure> sender_chain, std::uint32_t previous_counter) {
    structure_.receiver_chains = std::move(receiver_chains);
    message_key_lists_ = std::move(message_key_lists);
    message_key_lists_.resize(structure_.receiver_chains.size());
    wipe_secrets(structure_);
    structure_.root_key = Bytes(root_key.key.bytes.begin(), root_key.key.bytes.end());
    if (sender_chain)
        structure_.sender_chain = std::move(*sender_chain);
    else
        structure_.sender_chain.reset();
    structure_.previous_counter = previous_counter;
}

void SessionState::set_unacknowledged_pre_key_message(std::optional<std::uint32_t> pre_key_id,
                                                       std::uint32_t signed_pre_key_id,
                                                       const PublicKey& base_key) {
    SessionStructure::PendingPreKey pending;
    pending.pre_key_id = pre_key_id;
    pending.base_key = serialized(base_key);
    pending.signed_pre_key_id = static_cast<std::int32_t>(signed_pre_key_id);
    structure_.pending_pre_key = std::move(pending);
}

void SessionState::set_registration_ids(std::uint32_t local, std::uint32_t remote) {
    structure_.local_registration_id = local;
    structure_.remote_registration_id = remote;
}

SessionState::Result SessionState::fast_forward_to_reservation(std::uint32_t reserved) {
    if (!structure_.sender_chain || !structure_.sender_chain->chain_key) return {};
    const auto& stored = *structure_.sender_chain->chain_key;
    if (!stored.key || stored.key->size() != 32 || !stored.index) return {};
    const auto index = *stored.index;
    if (reserved >= index && reserved - index > max_reservation_jump)
        return invalid("reserved sender chain index implausibly far ahead");
    if (reserved <= index) return {};
    ChainKey key{SecretBytes<32>(to_array<32>(*stored.key)), index};
    while (key.index < reserved) key = key.next_chain_key();
    return set_sender_chain_key(key);
}

void SessionState::apply_reservation(std::uint32_t reserved) {
    auto moved = fast_forward_to_reservation(reserved);
    if (moved) return;
    corvana_runtime::log::error(state_log_target, "dropping unusable sender chain: {}",
                                moved.error().to_string());
    structure_.sender_chain.reset();
}

// ---------------------------------------------------------------------------------------------
// SessionRecord

const std::vector<std::vector<std::uint8_t>>& SessionRecord::previous_states() const {
    static const std::vector<std::vector<std::uint8_t>> none;
    return previous_states_ ? *previous_states_ : none;
}

std::vector<std::vector<std::uint8_t>>& SessionRecord::own_previous_states() {
    if (!previous_states_)
        previous_states_ = std::make_shared<std::vector<std::vector<std::uint8_t>>>();
    else if (previous_states_.use_count() > 1)
        previous_states_ = std::make_shared<std::vector<std::vector<std::uint8_t>>>(*previous_states_);
    return *previous_states_;
}

bool operator==(const SessionRecord& a, const SessionRecord& b) {
    return a.current_state_ == b.current_state_ && a.previous_states() == b.previous_states() &&
           a.reserved_sender_index_ == b.reserved_sender_index_;
}

std::expected<SessionRecord, SignalProtocolError> SessionRecord::deserialize(
    std::span<const std::uint8_t> bytes, std::optional<WriterGeneration> writer) {
    corvana_proto::DecodeBudget budget;
    auto view = schema::RecordStructure::decode_view(
        bytes, corvana_proto::DecodeContext::top_level(budget));
    if (!view) return invalid("failed to decode session record protobuf");

    // Conversion check of the states that will be kept.
    for (std::size_t i = 0; i < view->previous_sessions.size() && i < max_archived_states; ++i)
        (void)SessionState::from_structure(SessionStructure::from_view(view->previous_sessions[i]));

    SessionRecord record;
    std::vector<std::vector<std::uint8_t>> previous;
    std::optional<std::uint32_t> reserved;
    std::optional<WriterGeneration> generation;
    bool generation_seen = false;
    bool generation_valid = false;
    std::size_t pos = 0;
    TopLevelField field;
    while (pos < bytes.size()) {
        if (!next_field(bytes, pos, field)) return invalid("failed to decode session record protobuf");
        if (field.number == 2 && field.wire_type == 2 && previous.size() < max_archived_states)
            previous.emplace_back(field.bytes.begin(), field.bytes.end());
    }
    // The local metadata: at most one index that fits 32 bits, and a 16-byte generation.
    pos = 0;
    while (pos < bytes.size()) {
        if (!next_field(bytes, pos, field)) return invalid("invalid local session metadata");
        if (field.number == 100) {
            if (field.wire_type != 0 || reserved || field.varint > UINT32_MAX)
                return invalid("invalid local session metadata");
            reserved = static_cast<std::uint32_t>(field.varint);
        } else if (field.number == 101) {
            if (!generation_seen && field.wire_type == 2 && field.bytes.size() == 16) {
                generation = to_array<16>(field.bytes);
                generation_valid = true;
            } else {
                generation_valid = false;
            }
            generation_seen = true;
        }
    }

    if (view->current_session) {
        auto current = SessionState::from_structure(SessionStructure::from_view(*view->current_session));
        record.current_state_ = std::move(current);
    }
    const std::uint32_t r = reserved.value_or(0);
    const bool same_writer = writer && generation_valid && generation == *writer;
    if (r != 0 && record.current_state_ && !same_writer) {
        auto moved = record.current_state_->fast_forward_to_reservation(r);
        if (!moved) return std::unexpected(moved.error());
    }
    if (!previous.empty())
        record.previous_states_ =
            std::make_shared<std::vector<std::vector<std::uint8_t>>>(std::move(previous));
    record.reserved_sender_index_ = r;
    record.reservation_raised_ = false;
    return record;
}

void SessionRecord::serialize(std::vector<std::uint8_t>& output,
                              std::optional<WriterGeneration> writer) const {
    output.clear();
    std::vector<std::uint8_t> current;
    if (current_state_) current = encode_state(*current_state_);
    std::size_t total = 0;
    if (current_state_) total += 1 + varint_length(current.size()) + current.size();
    for (const auto& p : previous_states()) total += 1 + varint_length(p.size()) + p.size();
    if (reserved_sender_index_ != 0) {
        total += 2 + varint_length(reserved_sender_index_);
        if (writer) total += 3 + 16;
    }
    output.reserve(total);
    if (current_state_) {
        output.push_back(0x0A);
        put_varint(output, current.size());
        output.insert(output.end(), current.begin(), current.end());
    }
    for (const auto& p : previous_states()) {
        output.push_back(0x12);
        put_varint(output, p.size());
        output.insert(output.end(), p.begin(), p.end());
    }
    if (reserved_sender_index_ != 0) {
        output.push_back(0xA0);
        output.push_back(0x06);
        put_varint(output, reserved_sender_index_);
        if (writer) {
            output.push_back(0xAA);
            output.push_back(0x06);
            output.push_back(0x10);
            output.insert(output.end(), writer->begin(), writer->end());
        }
    }
}

std::vector<std::uint8_t> SessionRecord::serialize(std::optional<WriterGeneration> writer) const {
    std::vector<std::uint8_t> out;
    serialize(out, writer);
    return out;
}

bool SessionRecord::archive_current_state() {
    if (!current_state_) return false;
    SessionState state = std::move(*current_state_);
    current_state_.reset();
    auto& previous = own_previous_states();
    if (previous.size() >= max_archived_states) previous.pop_back();
    state.clear_unacknowledged_pre_key_message();
    previous.insert(previous.begin(), encode_state(state));
    return true;
}

void SessionRecord::promote_state(SessionState state) {
    if (reserved_sender_index_ != 0 && current_state_)
        current_state_->apply_reservation(reserved_sender_index_);
    archive_current_state();
    current_state_ = std::move(state);
    reserved_sender_index_ = 0;
}

void SessionRecord::promote_old_session(SessionState state) {
    archive_current_state();
    if (reserved_sender_index_ != 0) state.apply_reservation(reserved_sender_index_);
    current_state_ = std::move(state);
}

std::optional<SessionState> SessionRecord::take_previous_state(std::size_t index) {
    if (index >= previous_states().size()) return std::nullopt;
    auto& previous = own_previous_states();
    auto bytes = std::move(previous[index]);
    previous.erase(previous.begin() + static_cast<std::ptrdiff_t>(index));
    auto structure = decode_structure(bytes);
    if (!structure) return std::nullopt;
    return SessionState::from_structure(std::move(*structure));
}

void SessionRecord::restore_previous_state(std::size_t index, const SessionState& state) {
    auto& previous = own_previous_states();
    const auto at = std::min(index, previous.size());
    previous.insert(previous.begin() + static_cast<std::ptrdiff_t>(at), encode_state(state));
}

void SessionRecord::restore_previous_bytes(std::size_t index, std::vector<std::uint8_t> bytes) {
    auto& previous = own_previous_states();
    const auto at = std::min(index, previous.size());
    previous.insert(previous.begin() + static_cast<std::ptrdiff_t>(at), std::move(bytes));
}

std::expected<bool, SignalProtocolError> SessionRecord::promote_matching_session(
    std::uint32_t version, std::span<const std::uint8_t> base_key) {
    auto matches = [&](const SessionStructure& s) {
        const auto v = s.session_version.value_or(0) == 0 ? 2u : *s.session_version;
        const std::span<const std::uint8_t> ours =
            s.alice_base_key ? std::span<const std::uint8_t>(*s.alice_base_key)
                             : std::span<const std::uint8_t>();
        return v == version && same_bytes(ours, base_key);
    };
    if (current_state_ && matches(current_state_->structure())) return true;
    const auto& previous = previous_states();
    for (std::size_t i = 0; i < previous.size(); ++i) {
        auto structure = decode_structure(previous[i]);
        if (!structure) return invalid("failed to decode archived session protobuf");
        if (!matches(*structure)) continue;
        auto taken = take_previous_state(i);
        if (!taken) corvana_runtime::fatal("index was just validated");
        promote_old_session(std::move(*taken));
        return true;
    }
    return false;
}

std::expected<std::vector<std::uint8_t>, SignalProtocolError> SessionRecord::alice_base_key() const {
    if (!current_state_)
        return std::unexpected(Error{Error::InvalidState{"alice_base_key", "No current session"}});
    return current_state_->structure().alice_base_key.value_or(Bytes{});
}

std::expected<std::uint32_t, SignalProtocolError> SessionRecord::remote_registration_id() const {
    if (!current_state_)
        return std::unexpected(
            Error{Error::InvalidState{"remote_registration_id", "No current session"}});
    return current_state_->structure().remote_registration_id.value_or(0);
}

}  // namespace corvana_signal
