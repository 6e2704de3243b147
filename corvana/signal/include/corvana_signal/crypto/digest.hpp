#pragma once

// One-call digests and key derivation, and the streaming states the media and login code feed
// piece by piece. Everything runs on OpenSSL; only the HKDF length can be refused.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "corvana_runtime/error_ref.hpp"

struct evp_md_ctx_st;
struct evp_mac_ctx_st;

namespace corvana_signal::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Md5Digest = std::array<std::uint8_t, 16>;

// HKDF-SHA256 was asked for 0 or more than 8160 (255 * 32) bytes.
struct InvalidHkdfLength {
    std::string_view to_string() const { return "invalid HKDF output length"; }
    std::string_view debug_string() const { return "InvalidHkdfLength"; }
    friend bool operator==(const InvalidHkdfLength&, const InvalidHkdfLength&) = default;
};

inline constexpr std::size_t hkdf_sha256_max_length = 255 * 32;

Sha256Digest sha256_digest(std::span<const std::uint8_t> data);
// The same digest; the entry point of callers that hash one assembled buffer.
Sha256Digest sha256_concat(std::span<const std::uint8_t> data);

// A key longer than the 64-byte block is hashed first, as HMAC prescribes.
std::vector<std::uint8_t> hmac_sha256(std::span<const std::uint8_t> key,
                                      std::span<const std::uint8_t> message);

// Extract (salt absent: 32 zero bytes), then expand into the whole of `output`. Nothing is written
// when the length is refused.
std::expected<void, InvalidHkdfLength> hkdf_sha256(
    std::span<const std::uint8_t> ikm, std::optional<std::span<const std::uint8_t>> salt,
    std::span<const std::uint8_t> info, std::span<std::uint8_t> output);

// A running digest over pieces. Move-only.
class Md5State {
  public:
    Md5State();
    Md5State(Md5State&& other) noexcept;
    Md5State& operator=(Md5State&& other) noexcept;
    ~Md5State();

  private:
    friend void md5_update(Md5State& state, std::span<const std::uint8_t> data);
    friend Md5Digest md5_finalize(Md5State& state);
    evp_md_ctx_st* ctx_;
};

void md5_update(Md5State& state, std::span<const std::uint8_t> data);
// The digest of everything fed; the state starts over afterwards.
Md5Digest md5_finalize(Md5State& state);

class Sha256 {
  public:
    Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    ~Sha256();

    void update(std::span<const std::uint8_t> data);
    // The digest of everything fed; the state starts over afterwards.
    Sha256Digest finalize();

  private:
    evp_md_ctx_st* ctx_;
};

// A running HMAC-SHA256 under one key. Move-only; the key schedule is wiped with the state.
class HmacSha256 {
  public:
    explicit HmacSha256(std::span<const std::uint8_t> key);
    HmacSha256(HmacSha256&& other) noexcept;
    HmacSha256& operator=(HmacSha256&& other) noexcept;
    ~HmacSha256();

    void update(std::span<const std::uint8_t> data);
    // The MAC of everything fed since the key was set or the last finish; the state then starts
    // again under the same key.
    Sha256Digest finalize();

  private:
    evp_mac_ctx_st* ctx_;
};

}  // namespace corvana_signal::crypto

template <>
struct fmt::formatter<corvana_signal::crypto::InvalidHkdfLength>
    : corvana_runtime::ErrorFormatter<corvana_signal::crypto::InvalidHkdfLength> {};
