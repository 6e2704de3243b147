#include "corvana_core/devices/adv.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "corvana_core/cold.hpp"
#include "corvana_proto/schema/device_identity.hpp"
#include "corvana_signal/keys.hpp"

namespace corvana_core::adv {

using corvana_binary::JidServer;
using corvana_runtime::Error;

std::expected<KeyIndexListNode, Error> parse_key_index_list_node(const corvana_binary::Node& node) {
    return parse_key_index_list_node(node.as_ref());
}

std::expected<KeyIndexListNode, Error> parse_key_index_list_node(const corvana_binary::NodeRef& node) {
    if (node.tag.view() != "key-index-list")
        return std::unexpected(Error(fmt::format("expected <key-index-list>, got <{}>", node.tag.view())));
    corvana_binary::AttrParser attrs(node);
    auto ts = attrs.optional_u64("ts");
    if (!ts) return std::unexpected(Error("key-index-list missing required 'ts' attribute"));
    if (*ts > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(cold::key_index_ts_error(*ts));
    KeyIndexListNode out;
    out.ts = static_cast<std::int64_t>(*ts);
    if (auto bytes = node.bytes(); bytes && !bytes->empty()) out.signed_list.emplace(bytes->begin(), bytes->end());
    return out;
}

std::optional<KeyIndexList> decode_key_index_list(std::span<const std::uint8_t> signed_list) {
    auto signed_record = corvana_proto::ADVSignedKeyIndexList::decode(signed_list);
    if (!signed_record || !signed_record->details) return std::nullopt;
    auto details = corvana_proto::ADVKeyIndexList::decode(*signed_record->details);
    if (!details || !details->raw_id || !details->timestamp) return std::nullopt;
    KeyIndexList out;
    out.valid_indexes = std::move(details->valid_indexes);
    out.timestamp = *details->timestamp;
    out.raw_id = *details->raw_id;
    out.current_index = details->current_index.value_or(0);
    return out;
}

bool key_index_is_listed(const std::optional<KeyIndexList>& list,
                         std::optional<std::uint32_t> key_index) {
    if (!list || !key_index) return false;
    if (*key_index > list->current_index) return true;
    return std::ranges::find(list->valid_indexes, *key_index) != list->valid_indexes.end();
}

std::vector<std::uint8_t> account_signature_message(std::span<const std::uint8_t> details,
                                                    std::span<const std::uint8_t, 32> identity_key,
                                                    bool hosted) {
    std::vector<std::uint8_t> out;
    out.reserve(2 + details.size() + 32 + 32);  // room for the device message's key too
    out.push_back(0x06);
    out.push_back(hosted ? 0x05 : 0x00);
    out.insert(out.end(), details.begin(), details.end());
    out.insert(out.end(), identity_key.begin(), identity_key.end());
    return out;
}

std::vector<std::uint8_t> device_signature_message(std::span<const std::uint8_t> account_message,
                                                   std::span<const std::uint8_t, 32> account_signature_key,
                                                   bool hosted) {
    std::vector<std::uint8_t> out;
    out.reserve(account_message.size() + 32);
    out.insert(out.end(), account_message.begin(), account_message.end());
    if (out.size() >= 2) {
        out[0] = 0x06;
        out[1] = hosted ? 0x06 : 0x01;
    }
    out.insert(out.end(), account_signature_key.begin(), account_signature_key.end());
    return out;
}

AdvVerdict verify_device_identity_signatures(std::span<const std::uint8_t> signed_identity,
                                             std::span<const std::uint8_t, 32> device_identity_key,
                                             const std::optional<std::array<std::uint8_t, 32>>& known_account_key,
                                             const corvana_binary::Jid& device) {
    auto record = corvana_proto::ADVSignedDeviceIdentity::decode(signed_identity);
    if (!record || !record->details || !record->account_signature || !record->device_signature)
        return AdvVerdict::Invalid;
    if (record->account_signature->size() != 64 || record->device_signature->size() != 64)
        return AdvVerdict::Invalid;
    auto details = corvana_proto::ADVDeviceIdentity::decode(*record->details);
    if (!details) return AdvVerdict::Invalid;

    std::array<std::uint8_t, 32> account_key{};
    if (record->account_signature_key && !record->account_signature_key->empty()) {
        if (record->account_signature_key->size() != 32) return AdvVerdict::Invalid;
        std::ranges::copy(*record->account_signature_key, account_key.begin());
    } else if (known_account_key) {
        account_key = *known_account_key;
    } else {
        return AdvVerdict::NoAccountKey;
    }

    const bool hosted_account = details->account_type == corvana_proto::ADVIdentityType::HOSTED;
    auto account_message = account_signature_message(*record->details, device_identity_key, hosted_account);
    corvana_signal::PublicKey account_public(account_key);
    if (!account_public.verify_signature(account_message,
                                         std::span<const std::uint8_t, 64>(record->account_signature->data(), 64)))
        return AdvVerdict::Invalid;

    const bool hosted_device = device.device == 99 || device.server == JidServer::Hosted ||
                               device.server == JidServer::HostedLid;
    auto device_message = device_signature_message(account_message, account_key, hosted_device);
    std::array<std::uint8_t, 32> device_key{};
    std::ranges::copy(device_identity_key, device_key.begin());
    corvana_signal::PublicKey device_public(device_key);
    return device_public.verify_signature(device_message,
                                          std::span<const std::uint8_t, 64>(record->device_signature->data(), 64))
               ? AdvVerdict::Valid
               : AdvVerdict::Invalid;
}

}  // namespace corvana_core::adv
