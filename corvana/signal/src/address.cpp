#include "corvana_signal/address.hpp"

#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/keyed_hash.hpp"
#include "corvana_binary/service.hpp"
#include "corvana_runtime/debug_text.hpp"

namespace corvana_signal {

namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;

std::string_view server_text(JidServer server) {
    // Signal records of phone numbers have always been keyed under the legacy domain.
    if (server == JidServer::Pn) return corvana_binary::service::legacy_pn_server;
    return corvana_binary::jid_server::name(server);
}

template <class Append>
void append_decimal(std::uint32_t value, Append&& append) {
    char digits[10];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// The name of `jid`'s address, piece by piece.
template <class Append>
void write_name(const Jid& jid, Append&& append) {
    append(jid.user.view());
    if (jid.device != 0) {
        append(":");
        append_decimal(jid.device, append);
    }
    append("@");
    append(server_text(jid.server));
}

}  // namespace

std::string DeviceId::to_string() const {
    return fmt::format("{}", value);
}

std::string DeviceId::debug_string() const {
    return fmt::format("DeviceId({})", value);
}

void AddressBuf::clear() {
    if (heap_mode_) {
        heap_.clear();
    } else {
        len_ = 0;
    }
}

void AddressBuf::append(std::string_view piece) {
    if (heap_mode_) {
        heap_.append(piece);
        return;
    }
    const std::size_t needed = len_ + piece.size();
    if (needed <= inline_capacity) {
        std::memcpy(inline_.data() + len_, piece.data(), piece.size());
        len_ = static_cast<std::uint8_t>(needed);
        return;
    }
    heap_.reserve(needed);
    heap_.assign(inline_.data(), len_);
    heap_.append(piece);
    heap_mode_ = true;
}

ProtocolAddress::ProtocolAddress(std::string_view name, DeviceId device_id)
    : name_len_(name.size()), device_id_(device_id) {
    buf_.append(name);
    buf_.append(".");
    append_decimal(device_id.value, [&](std::string_view digits) { buf_.append(digits); });
}

ProtocolAddress ProtocolAddress::from_jid(const Jid& jid) {
    ProtocolAddress address;
    address.write_jid(jid);
    return address;
}

void ProtocolAddress::write_jid(const Jid& jid) {
    buf_.clear();
    write_name(jid, [&](std::string_view piece) { buf_.append(piece); });
    name_len_ = buf_.size();
    buf_.append(".");
    append_decimal(device_id_.value, [&](std::string_view digits) { buf_.append(digits); });
}

std::string ProtocolAddress::jid_address_text(const Jid& jid) {
    std::string text;
    text.reserve(64);
    write_name(jid, [&](std::string_view piece) { text.append(piece); });
    text.append(".0");
    return text;
}

std::string ProtocolAddress::debug_string() const {
    return fmt::format("ProtocolAddress {{ buf: {}, name_len: {}, device_id: {} }}",
                       corvana_runtime::debug_quoted(buf_.view()), name_len_,
                       device_id_.debug_string());
}

std::string ProtocolAddress::log_tag() const {
    return fmt::format("addr#{:016x}", corvana_binary::keyed_text_hash(name()));
}

SenderKeyName SenderKeyName::from_group_and_address(const Jid& group,
                                                    const ProtocolAddress& sender) {
    SenderKeyName key;
    key.text_.reserve(group.user.view().size() + sender.text().size() + 21);
    group.to_string_b(key.text_);
    key.split_ = key.text_.size();
    key.text_.push_back(':');
    key.text_.append(sender.text());
    return key;
}

SenderKeyName SenderKeyName::create(std::string_view group_id, std::string_view sender) {
    SenderKeyName key;
    key.text_.reserve(group_id.size() + 1 + sender.size());
    key.text_.append(group_id);
    key.split_ = group_id.size();
    key.text_.push_back(':');
    key.text_.append(sender);
    return key;
}

namespace signal_cache {

std::string_view address_user_prefix(std::string_view text) {
    // '@' and ':' are ASCII, which never occurs inside a multi-byte UTF-8 character.
    return text.substr(0, text.find_first_of("@:"));
}

}  // namespace signal_cache

}  // namespace corvana_signal
