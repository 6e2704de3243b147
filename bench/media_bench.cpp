// Media encryption as uploads use it (with the streaming sidecar) beside raw OpenSSL AES-256-CBC
// plus HMAC-SHA256 over the same bytes, the media-key expansion beside one raw HKDF, and the
// upload stream over a file beside one plain encryptor pass over the same bytes, so the cost of
// our layer shows.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvana_core/media/media_keys.hpp"
#include "corvana_core/upload/media_encryptor.hpp"
#include "corvana_core/upload/upload_stream.hpp"

namespace {

using corvana_core::media::MediaType;

constexpr std::size_t file_size = std::size_t{64} << 20;
constexpr std::array<std::uint8_t, 32> media_key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                                    12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                                    23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

const std::vector<std::uint8_t>& plaintext() {
    static const std::vector<std::uint8_t> data(file_size, 0x5A);
    return data;
}

void encryptor_with_sidecar(benchmark::State& state) {
    for (auto _ : state) {
        auto upload = corvana_core::upload::encrypt_media_to_vec(
            plaintext(), MediaType::Video, std::span<const std::uint8_t, 32>(media_key), true);
        benchmark::DoNotOptimize(upload);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

// The floor: one CBC pass and one HMAC pass over the output, nothing else.
void raw_cbc_and_hmac(benchmark::State& state) {
    const auto keys = corvana_core::media::expand_media_key(media_key, MediaType::Video).value();
    for (auto _ : state) {
        std::vector<std::uint8_t> out(file_size + 16 + 10);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0, tail = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, keys.cipher_key.data(), keys.iv.data());
        EVP_EncryptUpdate(ctx, out.data(), &n, plaintext().data(), static_cast<int>(file_size));
        EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
        EVP_CIPHER_CTX_free(ctx);
        std::array<std::uint8_t, 32> mac{};
        unsigned int mac_len = 0;
        HMAC(EVP_sha256(), keys.mac_key.data(), 32, out.data(), static_cast<std::size_t>(n + tail),
             mac.data(), &mac_len);
        benchmark::DoNotOptimize(mac);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

void key_expansion(benchmark::State& state) {
    for (auto _ : state) {
        auto keys = corvana_core::media::expand_media_key(media_key, MediaType::Image);
        benchmark::DoNotOptimize(keys);
    }
}

void raw_hkdf(benchmark::State& state) {
    static constexpr char info[] = "RuvevIdu Image Keys";
    for (auto _ : state) {
        std::array<std::uint8_t, 112> out{};
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
        std::size_t length = out.size();
        EVP_PKEY_derive_init(ctx);
        EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256());
        EVP_PKEY_CTX_set1_hkdf_key(ctx, media_key.data(), static_cast<int>(media_key.size()));
        EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(info),
                                    static_cast<int>(sizeof(info) - 1));
        EVP_PKEY_derive(ctx, out.data(), &length);
        EVP_PKEY_CTX_free(ctx);
        benchmark::DoNotOptimize(out);
    }
}

// The plaintext as a file in a temporary folder, removed when the program ends.
class PlainFile {
  public:
    PlainFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "mivo-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        std::ofstream out(path(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(plaintext().data()),
                  static_cast<std::streamsize>(plaintext().size()));
    }
    ~PlainFile() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::filesystem::path path() const { return dir_ / "upload.bin"; }

  private:
    std::filesystem::path dir_;
};

const PlainFile& plain_file() {
    static const PlainFile file;
    return file;
}

// The second pass of an upload: the file read and encrypted again, checked against the first
// pass's digest, and handed out in the HTTP client's read size.
void upload_stream_from_file(benchmark::State& state) {
    const auto first = corvana_core::upload::encrypt_file_digests(
        plain_file().path(), media_key, MediaType::Video, true);
    if (!first) {
        state.SkipWithError("first pass failed");
        return;
    }
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (auto _ : state) {
        auto stream = corvana_core::upload::UploadStream::open(
            plain_file().path(), media_key, MediaType::Video,
            {first->file_length, first->file_enc_sha256}, 0, nullptr,
            std::make_shared<corvana_core::upload::UploadProgress>());
        std::uint64_t sent = 0;
        for (;;) {
            auto got = stream->read_bytes(buffer);
            if (!got) {
                state.SkipWithError("upload stream failed");
                return;
            }
            if (*got == 0) break;
            sent += *got;
        }
        benchmark::DoNotOptimize(sent);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

// One plain encryptor pass over the same bytes in memory, without the sidecar.
void encryptor_plain_pass(benchmark::State& state) {
    for (auto _ : state) {
        auto upload = corvana_core::upload::encrypt_media_to_vec(
            plaintext(), MediaType::Video, std::span<const std::uint8_t, 32>(media_key), false);
        benchmark::DoNotOptimize(upload);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

BENCHMARK(encryptor_with_sidecar)->Unit(benchmark::kMillisecond);
BENCHMARK(raw_cbc_and_hmac)->Unit(benchmark::kMillisecond);
BENCHMARK(upload_stream_from_file)->Unit(benchmark::kMillisecond);
BENCHMARK(encryptor_plain_pass)->Unit(benchmark::kMillisecond);
BENCHMARK(key_expansion);
BENCHMARK(raw_hkdf);

}  // namespace
