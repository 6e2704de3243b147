#include "corvana_core/messages/message_id.hpp"

#include <array>

#include "corvana_binary/service.hpp"
#include "corvana_core/text.hpp"
#include "corvana_signal/crypto/digest.hpp"
#include "corvana_signal/rng.hpp"

namespace corvana_core::message_id {

namespace {

using corvana_core::text::bytes_of;

}  // namespace

std::string generate(std::uint64_t unix_seconds, const std::optional<corvana_binary::Jid>& own_pn) {
    return generate(unix_seconds, own_pn, corvana_signal::system_rng());
}

std::string generate(std::uint64_t unix_seconds, const std::optional<corvana_binary::Jid>& own_pn,
                     corvana_signal::Rng& rng) {
    corvana_signal::crypto::Sha256 hash;
    std::array<std::uint8_t, 8> time{};
    for (int i = 0; i < 8; ++i) time[i] = static_cast<std::uint8_t>(unix_seconds >> (56 - 8 * i));
    hash.update(time);
    if (own_pn) {
        hash.update(bytes_of(own_pn->user));
        hash.update(bytes_of("@"));
        hash.update(bytes_of(corvana_binary::service::legacy_pn_server));
    }
    std::array<std::uint8_t, 16> random{};
    rng.fill(random);
    hash.update(random);
    const auto digest = hash.finalize();

    static constexpr char digits[] = "0123456789ABCDEF";
    std::string id = "3EB0";
    for (std::size_t i = 0; i < 9; ++i) {
        id += digits[digest[i] >> 4];
        id += digits[digest[i] & 15];
    }
    return id;
}

}  // namespace corvana_core::message_id
