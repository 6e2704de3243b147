#include "corvana_core/prekeys/prekeys.hpp"

#include <fmt/format.h>

#include "corvana_core/devices/adv.hpp"
#include "corvana_core/text.hpp"
#include "corvana_runtime/log.hpp"
#include "corvana_runtime/utf8.hpp"
#include "corvana_signal/address.hpp"

namespace corvana_core::prekeys {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::NodeRef;
using corvana_runtime::Error;
namespace log = corvana_runtime::log;

namespace {

// Peers are never logged by address but by their address's log tag, which matches the lines of
// one run with each other and nothing more.
std::string peer_log_text(const Jid& jid) {
    return corvana_signal::ProtocolAddress::from_jid(jid).log_tag();
}

// Formats as the tag, only when a record is written.
struct PeerTag {
    const Jid& jid;
};
PeerTag peer_log_tag(const Jid& jid) { return PeerTag{jid}; }

}  // namespace
}  // namespace corvana_core::prekeys

template <>
struct fmt::formatter<corvana_core::prekeys::PeerTag> : fmt::formatter<std::string_view> {
    auto format(const corvana_core::prekeys::PeerTag& tag, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(corvana_core::prekeys::peer_log_text(tag.jid), ctx);
    }
};

namespace corvana_core::prekeys {
namespace {

std::optional<std::uint32_t> parse_hex_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// "123:7" on a device-0 phone or LID address: user 123, device 7.
Jid normalise(Jid jid) {
    if (jid.device != 0 || (jid.server != JidServer::Pn && jid.server != JidServer::Lid)) return jid;
    std::string_view user = jid.user.view();
    std::size_t colon = user.find(':');
    if (colon == std::string_view::npos) return jid;
    std::string_view digits = user.substr(colon + 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 5) return jid;
    std::uint32_t device = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return jid;
        device = device * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (device > 65535) return jid;
    return Jid(user.substr(0, colon), jid.server, jid.agent, static_cast<std::uint16_t>(device), jid.integrator);
}

const Error bytes_expected() { return Error("Expected bytes in node content"); }

std::optional<std::span<const std::uint8_t>> child_bytes(const NodeRef& parent, std::string_view tag) {
    const NodeRef* child = parent.children() ? parent.child_by_tag(tag) : nullptr;
    if (!child) return std::nullopt;
    return child->bytes();
}

template <std::size_t N>
std::array<std::uint8_t, N> to_array(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes.begin(), N, out.begin());
    return out;
}

std::expected<corvana_signal::PreKeyBundle, Error> parse_bundle(const NodeRef& user, const Jid& address,
                                                                const KnownAccountKeys& known, bool& unchecked) {
    auto registration = child_bytes(user, "registration");
    if (!registration) return std::unexpected(bytes_expected());
    if (registration->size() != 4) return std::unexpected(Error("Invalid registration ID length"));
    const std::uint32_t registration_id = std::uint32_t((*registration)[0]) << 24 |
                                          std::uint32_t((*registration)[1]) << 16 |
                                          std::uint32_t((*registration)[2]) << 8 | (*registration)[3];
    const NodeRef* keys = user.children() ? user.child_by_tag("keys") : nullptr;
    const NodeRef& container = keys ? *keys : user;

    auto identity = child_bytes(container, "identity");
    if (!identity) return std::unexpected(bytes_expected());
    if (identity->size() != 32)
        return std::unexpected(Error(fmt::format("Invalid identity key length: got {}, expected 32", identity->size())));

    std::optional<corvana_signal::OneTimePreKey> one_time;
    if (const NodeRef* key = container.children() ? container.child_by_tag("key") : nullptr) {
        auto parsed = parse_prekey_node(*key);
        if (!parsed) return std::unexpected(parsed.error());
        if (*parsed) one_time = corvana_signal::OneTimePreKey{(*parsed)->id, corvana_signal::PublicKey((*parsed)->key)};
    }
    const NodeRef* skey = container.children() ? container.child_by_tag("skey") : nullptr;
    if (!skey) return std::unexpected(Error("Missing signed prekey"));
    auto signed_key = parse_signed_prekey_node(*skey);
    if (!signed_key) return std::unexpected(signed_key.error());

    const auto identity_key = to_array<32>(*identity);
    auto bundle = corvana_signal::PreKeyBundle::create(
        registration_id, address.device, one_time, signed_key->id, corvana_signal::PublicKey(signed_key->key),
        signed_key->signature, corvana_signal::PublicKey(identity_key));
    if (!bundle) return std::unexpected(Error(bundle.error().to_string()));

    if (address.device != 0) {
        const NodeRef* identity_node = user.children() ? user.child_by_tag("device-identity") : nullptr;
        if (!identity_node && container.children()) identity_node = container.child_by_tag("device-identity");
        auto identity_bytes = identity_node ? identity_node->bytes() : std::nullopt;
        if (!identity_bytes) {
            log::warn(log_target, "prekey bundle for companion {} omits <device-identity>; proceeding without ADV validation",
                      peer_log_tag(address));
            unchecked = true;
            return std::move(*bundle);
        }
        std::optional<std::array<std::uint8_t, 32>> account_key;
        if (!known.empty()) {
            if (auto it = known.find(address); it != known.end()) account_key = it->second;
        }
        switch (adv::verify_device_identity_signatures(*identity_bytes, identity_key, account_key, address)) {
            case adv::AdvVerdict::Valid: break;
            case adv::AdvVerdict::NoAccountKey:
                log::debug(log_target,
                           "prekey bundle for companion {} omits account_signature_key and no stored account "
                           "identity; proceeding without ADV validation",
                           peer_log_tag(address));
                unchecked = true;
                break;
            case adv::AdvVerdict::Invalid:
                return std::unexpected(Error(
                    fmt::format("device-identity ADV validation failed for companion {}", peer_log_text(address))));
        }
    }
    return std::move(*bundle);
}

}  // namespace

corvana_binary::Node build_key_node(std::span<const Jid> addresses, std::optional<std::string_view> reason) {
    std::vector<corvana_binary::Node> users;
    users.reserve(addresses.size());
    for (const Jid& address : addresses) {
        corvana_binary::NodeBuilder user("user");
        user.attr_jid("jid", address);
        if (reason) user.attr("reason", *reason);
        users.push_back(user.build());
    }
    return corvana_binary::NodeBuilder("key").children(std::move(users)).build();
}

std::expected<std::optional<PreKey>, Error> parse_prekey_node(const NodeRef& node) {
    std::optional<std::uint32_t> id;
    if (node.children()) {
        if (const NodeRef* id_node = node.child_by_tag("id")) {
            if (auto bytes = id_node->bytes(); bytes && !bytes->empty()) {
                if (bytes->size() == 3) {
                    id = std::uint32_t((*bytes)[0]) << 16 | std::uint32_t((*bytes)[1]) << 8 | (*bytes)[2];
                } else {
                    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
                    if (corvana_runtime::is_valid_utf8(text)) {
                        id = parse_hex_u32(corvana_core::text::trim_white_space(text));
                    }
                }
            }
        }
    }
    if (!id) return std::nullopt;
    auto value = child_bytes(node, "value");
    if (!value) return std::unexpected(Error("Missing pre-key value"));
    if (value->size() != 32) return std::unexpected(Error("Invalid pre-key value length"));
    return PreKey{*id, to_array<32>(*value)};
}

std::expected<SignedPreKey, Error> parse_signed_prekey_node(const NodeRef& node) {
    auto key = parse_prekey_node(node);
    if (!key) return std::unexpected(key.error());
    if (!*key) return std::unexpected(Error("Signed pre-key is missing ID or value"));
    auto signature = child_bytes(node, "signature");
    if (!signature) return std::unexpected(Error("Missing signed pre-key signature"));
    if (signature->size() != 64) return std::unexpected(Error("Invalid signature length"));
    return SignedPreKey{(*key)->id, (*key)->key, to_array<64>(*signature)};
}

std::expected<PreKeyFetchResult, Error> parse_prekey_bundles(const NodeRef& response,
                                                             const KnownAccountKeys& known_account_keys) {
    const NodeRef* list = response.children() ? response.child_by_tag("list") : nullptr;
    if (!list) return std::unexpected(Error("<list> not found in pre-key response"));
    PreKeyFetchResult result;
    if (!list->children()) return result;
    result.bundles.reserve(list->children()->size());
    for (const NodeRef& user : *list->children()) {
        if (user.tag.view() != "user") continue;
        auto read = corvana_binary::AttrParser(user).jid("jid", false);
        if (!read) {
            log::warn(log_target, "prekey response carried a <user> with no usable jid; skipping");
            continue;
        }
        Jid address = normalise(std::move(*read));
        if (const NodeRef* error = user.children() ? user.child_by_tag("error") : nullptr) {
            auto code = corvana_binary::AttrParser(*error).optional_u64("code");
            if (code && *code <= 65535) {
                log::debug(log_target, "prekey fetch rejected {} with code {}", peer_log_tag(address), *code);
                result.rejected.emplace_back(std::move(address), static_cast<std::uint16_t>(*code));
            } else {
                log::warn(log_target, "prekey fetch rejected {} with an unreadable code; ignoring",
                          peer_log_tag(address));
            }
            continue;
        }
        bool unchecked = false;
        auto bundle = parse_bundle(user, address, known_account_keys, unchecked);
        if (!bundle) {
            log::warn(log_target, "Failed to parse prekey bundle for {}: {}", peer_log_tag(address),
                      bundle.error().to_string());
            continue;
        }
        if (unchecked) result.unchecked.push_back(address);
        result.bundles.insert_or_assign(std::move(address), std::move(*bundle));
    }
    return result;
}

}  // namespace corvana_core::prekeys
