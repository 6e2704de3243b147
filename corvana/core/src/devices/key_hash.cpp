#include "corvana_core/devices/key_hash.hpp"

#include "corvana_binary/keyed_hash.hpp"
#include "corvana_signal/address.hpp"

namespace corvana_core::device_topology {

std::uint64_t key_hash(std::string_view user_text) {
    return corvana_binary::keyed_text_hash(user_text);
}

std::uint64_t address_key_hash(std::string_view address_text) {
    return key_hash(corvana_signal::signal_cache::address_user_prefix(address_text));
}

}  // namespace corvana_core::device_topology
