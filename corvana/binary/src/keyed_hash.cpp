#include "corvana_binary/keyed_hash.hpp"

#include "siphash.hpp"

namespace corvana_binary {

std::uint64_t keyed_text_hash(std::string_view bytes) {
    const auto& keys = detail::process_keys();
    detail::SipHasher13 h(keys.k0, keys.k1);
    h.write(bytes);
    h.write_u8(0xFF);
    return h.finish();
}

std::uint64_t keyed_hash(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
    detail::SipHasher13 h(k0, k1);
    h.write(bytes);
    return h.finish();
}

}  // namespace corvana_binary
