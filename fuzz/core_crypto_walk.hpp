#pragma once

// The cryptographic byte readers of the protocol core, driven by arbitrary bytes: the reportable
// field walk, poll-vote decoding, add-on opening, whole-file media decryption, the in-memory
// encryption round trip and the animated WebP test. Meant for a bytes fuzz target; every broken
// invariant traps.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "corvana_core/download/media_download.hpp"
#include "corvana_core/reporting_token/reporting_token.hpp"
#include "corvana_core/upload/media_encryptor.hpp"
#include "corvana_core/webp/webp.hpp"

namespace corvana_fuzz {

inline void walk_core_crypto_bytes(std::span<const std::uint8_t> data) {
    using namespace corvana_core;

    if (auto pieces = reporting_token::reportable_content(data, reporting_token::top_level_table())) {
        if (pieces->empty()) __builtin_trap();
        for (std::size_t i = 0; i < pieces->size(); ++i) {
            if ((*pieces)[i].bytes().empty()) __builtin_trap();
            if (i > 0 && (*pieces)[i - 1].field > (*pieces)[i].field) __builtin_trap();
        }
    }
    (void)poll_vote::decode(data);

    static constexpr std::array<std::uint8_t, 32> secret{1, 2, 3};
    if (data.size() >= 12) {
        const auto iv = data.first(12);
        const auto payload = data.subspan(12);
        auto plain = addon::decrypt_gcm(payload, iv, secret,
                                        {"id", "a@lid", "b@lid", addon::AddonUseCase::PollVote});
        if (plain && plain->size() + 16 != payload.size()) __builtin_trap();
        (void)addon::decrypt_comment(payload, iv, secret, "id", "a@lid", "b@lid");
        (void)addon::decrypt_reaction(payload, iv, secret, "id", "a@lid", "b@lid");
    }

    const auto type = static_cast<media::MediaType>(data.empty() ? 0 : data[0] % 11);
    std::vector<std::uint8_t> file(data.begin(), data.end());
    if (media::decrypt_in_place(file, secret, type) && file.size() + 10 >= data.size())
        __builtin_trap();

    // Whatever is encrypted in memory decrypts to itself and passes both digest checks.
    auto upload = upload::encrypt_media_to_vec(data, type, std::span<const std::uint8_t, 32>(secret));
    if (!upload || upload->data.size() != (data.size() & ~std::size_t{15}) + 26) __builtin_trap();
    if (!media::decrypt_and_verify(upload->data, secret, type,
                                   std::span<const std::uint8_t>(upload->media.file_enc_sha256),
                                   std::span<const std::uint8_t>(upload->media.file_sha256)) ||
        !std::equal(upload->data.begin(), upload->data.end(), data.begin(), data.end())) {
        __builtin_trap();
    }

    (void)webp::is_animated(data);
}

}  // namespace corvana_fuzz
