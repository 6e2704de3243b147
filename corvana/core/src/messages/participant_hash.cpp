#include "corvana_core/messages/participant_hash.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include <openssl/evp.h>

namespace corvana_core::messages {

namespace {

// Offsets into the rendering buffer are 32-bit.
constexpr std::uint64_t max_rendered_bytes = std::uint64_t{1} << 32;
constexpr std::size_t reserved_bytes_per_address = 36;

constexpr std::string_view base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "corvana_core: fatal: %s\n", what);
    std::abort();
}

}  // namespace

std::string ParticipantHashError::to_string() const {
    return fmt::format("participant list is too large to hash: {} bytes of rendered JIDs", length);
}

std::expected<std::string, ParticipantHashError> participant_list_hash(
    std::span<const corvana_binary::Jid> participants) {
    std::string rendered;
    rendered.reserve(participants.size() * reserved_bytes_per_address);
    // Start and end of each text; they are only used once the total is known to fit 32 bits.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> texts;
    texts.reserve(participants.size());
    for (const auto& jid : participants) {
        const auto start = static_cast<std::uint32_t>(rendered.size());
        jid.write_text(rendered);
        texts.emplace_back(start, static_cast<std::uint32_t>(rendered.size()));
    }
    if (rendered.size() >= max_rendered_bytes)
        return std::unexpected(ParticipantHashError{rendered.size()});

    const std::string_view all = rendered;
    auto text = [&](const std::pair<std::uint32_t, std::uint32_t>& t) {
        return all.substr(t.first, t.second - t.first);
    };
    // string_view compares bytes as unsigned values, a proper prefix first.
    std::sort(texts.begin(), texts.end(),
              [&](const auto& a, const auto& b) { return text(a) < text(b); });

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        fatal("SHA-256 context could not be created");
    for (const auto& t : texts) {
        const auto piece = text(t);
        if (EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) != 1)
            fatal("SHA-256 update failed");
    }
    std::array<unsigned char, 32> digest{};
    unsigned int digest_len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &digest_len) != 1)
        fatal("SHA-256 finalisation failed");

    // 6 bytes are 48 bits: exactly 8 Base64 characters, no padding.
    std::string out = "2:";
    for (std::size_t group = 0; group < 2; ++group) {
        const std::uint32_t bits = std::uint32_t{digest[3 * group]} << 16 |
                                   std::uint32_t{digest[3 * group + 1]} << 8 |
                                   std::uint32_t{digest[3 * group + 2]};
        for (int shift = 18; shift >= 0; shift -= 6)
            out.push_back(base64_alphabet[(bits >> shift) & 0x3F]);
    }
    return out;
}

}  // namespace corvana_core::messages
