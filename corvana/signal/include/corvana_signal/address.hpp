#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace corvana_signal {

// The device number of a Signal address.
struct DeviceId {
    std::uint32_t value = 0;

    std::string to_string() const;
    std::string debug_string() const;  // DeviceId(3)
    friend bool operator==(const DeviceId&, const DeviceId&) = default;
};

// The remote party of a Signal session: its full text (name, ".", device id), the length of the
// name part of that text and the device id. The full text keys sessions and identities.
class ProtocolAddress {
public:
    ProtocolAddress() : ProtocolAddress("", DeviceId{}) {}
    ProtocolAddress(std::string_view name, DeviceId device_id);

    std::string_view name() const { return std::string_view(buf_).substr(0, name_len_); }
    DeviceId device_id() const { return device_id_; }
    // The full text.
    std::string_view text() const { return buf_; }

    std::string to_string() const { return buf_; }
    // ProtocolAddress { buf: "123@lid.0", name_len: 7, device_id: DeviceId(0) }
    std::string debug_string() const;

    friend bool operator==(const ProtocolAddress&, const ProtocolAddress&) = default;

private:
    std::string buf_;
    std::size_t name_len_ = 0;
    DeviceId device_id_;
};

}  // namespace corvana_signal

template <>
struct fmt::formatter<corvana_signal::ProtocolAddress> : fmt::formatter<std::string_view> {
    auto format(const corvana_signal::ProtocolAddress& a, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(a.text(), ctx);
    }
};
