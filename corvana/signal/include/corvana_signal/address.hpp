#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace corvana_binary {
struct Jid;
}  // namespace corvana_binary

namespace corvana_signal {

// The device number of a Signal address.
struct DeviceId {
    std::uint32_t value = 0;

    std::string to_string() const;
    std::string debug_string() const;  // DeviceId(3)
    friend bool operator==(const DeviceId&, const DeviceId&) = default;
};

// The text of an address: up to 47 bytes in place, longer texts on the heap. It is only ever
// filled by appending whole UTF-8 pieces, and clearing keeps the form it is in, so an address
// refilled for every recipient of a send allocates at most once.
class AddressBuf {
public:
    static constexpr std::size_t inline_capacity = 47;

    AddressBuf() = default;

    std::string_view view() const {
        return heap_mode_ ? std::string_view(heap_) : std::string_view(inline_.data(), len_);
    }
    std::size_t size() const { return heap_mode_ ? heap_.size() : len_; }
    bool on_heap() const { return heap_mode_; }

    void clear();
    void append(std::string_view piece);

    friend bool operator==(const AddressBuf& a, const AddressBuf& b) { return a.view() == b.view(); }

private:
    std::array<char, inline_capacity> inline_{};
    std::uint8_t len_ = 0;
    bool heap_mode_ = false;
    std::string heap_;
};

// The remote party of a Signal session: its full text (name, ".", device id), the length of the
// name part of that text and the device id. The full text keys sessions and identities.
class ProtocolAddress {
public:
    ProtocolAddress() : ProtocolAddress("", DeviceId{}) {}
    ProtocolAddress(std::string_view name, DeviceId device_id);

    // The address of a service address, device id 0: user, ":" device (unless 0), "@", server.
    // Phone numbers are named under the legacy phone-number domain; the agent is never part of it.
    static ProtocolAddress from_jid(const corvana_binary::Jid& jid);
    // Refills this address for `jid`, reusing its buffer; the device id stays as it is.
    void write_jid(const corvana_binary::Jid& jid);
    // The full text of `jid`'s address (device id 0) as a plain string.
    static std::string jid_address_text(const corvana_binary::Jid& jid);

    std::string_view name() const { return buf_.view().substr(0, name_len_); }
    DeviceId device_id() const { return device_id_; }
    // The full text.
    std::string_view text() const { return buf_.view(); }
    const AddressBuf& buf() const { return buf_; }

    std::string to_string() const { return std::string(buf_.view()); }
    // ProtocolAddress { buf: "123@lid.0", name_len: 7, device_id: DeviceId(0) }
    std::string debug_string() const;
    // "addr#" and 16 hex digits: a per-run keyed hash of the name, written into logs instead of
    // the address so that log files carry no phone numbers or LIDs.
    std::string log_tag() const;

    friend bool operator==(const ProtocolAddress&, const ProtocolAddress&) = default;

private:
    AddressBuf buf_;
    std::size_t name_len_ = 0;
    DeviceId device_id_;
};

// The key of a group's sender-key record: the group's address text, ":", the sender's full
// address text.
class SenderKeyName {
public:
    // The group id text, ":" and the sender's address text, in one allocation of exactly that
    // length. The split is kept, so a group id or sender holding ":" reads back unchanged.
    static SenderKeyName create(std::string_view group_id, std::string_view sender);
    static SenderKeyName from_group_and_address(const corvana_binary::Jid& group,
                                                const ProtocolAddress& sender);

    std::string_view text() const { return text_; }
    std::string_view group_id() const { return std::string_view(text_).substr(0, split_); }
    std::string_view sender() const { return std::string_view(text_).substr(split_ + 1); }
    std::size_t split() const { return split_; }

    friend bool operator==(const SenderKeyName&, const SenderKeyName&) = default;

private:
    std::string text_;
    std::size_t split_ = 0;
};

namespace signal_cache {
// The part of an address text before its first "@" or ":"; the whole text when it has neither.
std::string_view address_user_prefix(std::string_view text);
}  // namespace signal_cache

}  // namespace corvana_signal

template <>
struct fmt::formatter<corvana_signal::ProtocolAddress> : fmt::formatter<std::string_view> {
    auto format(const corvana_signal::ProtocolAddress& a, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(a.text(), ctx);
    }
};
