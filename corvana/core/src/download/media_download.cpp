#include "corvana_core/download/media_download.hpp"

#include <climits>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include "corvana_runtime/debug_text.hpp"
#include "corvana_signal/crypto/digest.hpp"

namespace corvana_core::media {

using corvana_runtime::Error;

namespace {

// URL-safe Base64 without padding.
std::string base64_url(std::span<const std::uint8_t> data) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((data.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t v = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    if (data.size() - i == 1) {
        const std::uint32_t v = data[i] << 16;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
    } else if (data.size() - i == 2) {
        const std::uint32_t v = data[i] << 16 | data[i + 1] << 8;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
    }
    return out;
}

bool digest_matches(std::span<const std::uint8_t> expected,
                    const corvana_signal::crypto::Sha256Digest& actual) {
    return expected.size() == actual.size() &&
           CRYPTO_memcmp(expected.data(), actual.data(), actual.size()) == 0;
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// AES-256-CBC in place with PKCS#7 removal; the length is a non-zero multiple of 16.
bool cbc_decrypt(std::vector<std::uint8_t>& data, const MediaKeys& keys) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, keys.cipher_key.data(),
                                 keys.iv.data()) == 1 &&
              data.size() <= static_cast<std::size_t>(INT_MAX);
    int written = 0;
    int tail = 0;
    ok = ok &&
         EVP_DecryptUpdate(ctx, data.data(), &written, data.data(),
                           static_cast<int>(data.size())) == 1 &&
         EVP_DecryptFinal_ex(ctx, data.data() + written, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return false;
    data.resize(static_cast<std::size_t>(written + tail));
    return true;
}

}  // namespace

std::expected<std::vector<DownloadRequest>, Error> download_spec_from_media(
    const DownloadableMedia& item, const MediaHosts& hosts) {
    const bool encrypted = item.is_encrypted();
    DownloadRequest base;
    base.media_type = item.media_type();
    if (encrypted) {
        auto key = item.media_key();
        if (!key) return std::unexpected(Error("Missing media_key for encrypted media"));
        base.media_key.emplace(key->begin(), key->end());
    } else {
        auto digest = item.file_sha256();
        if (!digest) return std::unexpected(Error("Missing file_sha256 for unencrypted media"));
        base.file_sha256.emplace(digest->begin(), digest->end());
    }

    if (auto own = item.url()) {
        if (!starts_with_ascii_nocase(*own, "https://"))
            return std::unexpected(Error("media URL must use https"));
        base.url = std::string(*own);
        return std::vector<DownloadRequest>{std::move(base)};
    }

    auto direct_path = item.direct_path();
    if (!direct_path) return std::unexpected(Error("Missing direct_path"));
    // Anything else ("@other.example/...", ".other.example/...") would carry the token to
    // another host.
    if (!direct_path->starts_with('/'))
        return std::unexpected(Error("invalid direct_path"));

    std::string token;
    if (encrypted) {
        auto digest = item.file_enc_sha256();
        if (!digest) return std::unexpected(Error("Missing file_enc_sha256"));
        token = base64_url(*digest);
    } else {
        token = base64_url(*item.file_sha256());
    }

    std::vector<DownloadRequest> requests;
    requests.reserve(hosts.hosts.size());
    for (const std::string& host : hosts.hosts) {
        DownloadRequest request = base;
        request.url = hosts.auth ? fmt::format("https://{}{}?auth={}&token={}", host, *direct_path,
                                               *hosts.auth, token)
                                 : fmt::format("https://{}{}?token={}", host, *direct_path, token);
        requests.push_back(std::move(request));
    }
    return requests;
}

std::expected<void, MediaDecryptError> decrypt_in_place(std::vector<std::uint8_t>& file,
                                                        std::span<const std::uint8_t> media_key,
                                                        MediaType type) {
    if (file.size() <= media_mac_size) return std::unexpected(MediaDecryptError::TooShortForMac);
    const std::size_t cipher_length = file.size() - media_mac_size;
    auto keys = expand_media_key(media_key, type);
    if (!keys) return std::unexpected(MediaDecryptError::KeyExpansion);

    corvana_signal::crypto::HmacSha256 mac(keys->mac_key);
    mac.update(keys->iv);
    mac.update(std::span<const std::uint8_t>(file.data(), cipher_length));
    const auto computed = mac.finalize();
    if (CRYPTO_memcmp(computed.data(), file.data() + cipher_length, media_mac_size) != 0)
        return std::unexpected(MediaDecryptError::InvalidMac);

    if (cipher_length % 16 != 0) return std::unexpected(MediaDecryptError::AesCbcInvalidLength);
    file.resize(cipher_length);
    if (!cbc_decrypt(file, *keys)) return std::unexpected(MediaDecryptError::AesCbcFailed);
    return {};
}

std::expected<void, MediaDecryptError> decrypt_and_verify(
    std::vector<std::uint8_t>& file, std::span<const std::uint8_t> media_key, MediaType type,
    std::optional<std::span<const std::uint8_t>> file_enc_sha256,
    std::optional<std::span<const std::uint8_t>> file_sha256) {
    // Decryption works in place, so the downloaded bytes are hashed first.
    std::optional<corvana_signal::crypto::Sha256Digest> encrypted_digest;
    if (file_enc_sha256) encrypted_digest = corvana_signal::crypto::sha256_digest(file);
    auto opened = decrypt_in_place(file, media_key, type);
    if (!opened) return opened;
    if (file_enc_sha256 && !digest_matches(*file_enc_sha256, *encrypted_digest))
        return std::unexpected(MediaDecryptError::EncryptedSha256Mismatch);
    if (file_sha256 &&
        !digest_matches(*file_sha256, corvana_signal::crypto::sha256_digest(file)))
        return std::unexpected(MediaDecryptError::DecryptedSha256Mismatch);
    return {};
}

std::expected<void, Error> verify_plain_sha256(std::span<const std::uint8_t> data,
                                               std::span<const std::uint8_t> expected) {
    const auto actual = corvana_signal::crypto::sha256_digest(data);
    if (digest_matches(expected, actual)) return {};
    return std::unexpected(
        Error(fmt::format("SHA-256 mismatch for plaintext media: expected {}, got {}",
                          corvana_runtime::hex_text(expected), corvana_runtime::hex_text(actual))));
}

}  // namespace corvana_core::media
