#include "corvana_signal/address.hpp"

#include <fmt/format.h>

#include "corvana_runtime/debug_text.hpp"

namespace corvana_signal {

std::string DeviceId::to_string() const {
    return fmt::format("{}", value);
}

std::string DeviceId::debug_string() const {
    return fmt::format("DeviceId({})", value);
}

ProtocolAddress::ProtocolAddress(std::string_view name, DeviceId device_id)
    : buf_(fmt::format("{}.{}", name, device_id.value)),
      name_len_(name.size()),
      device_id_(device_id) {}

std::string ProtocolAddress::debug_string() const {
    return fmt::format("ProtocolAddress {{ buf: {}, name_len: {}, device_id: {} }}",
                       corvana_runtime::debug_quoted(buf_), name_len_, device_id_.debug_string());
}

}  // namespace corvana_signal
