#include <functional>

#include <gtest/gtest.h>

#include "corvana_core/download/media_download.hpp"
#include "corvana_core/media/media_keys.hpp"
#include "corvana_core/upload/media_encryptor.hpp"
#include "corvana_core/webp/webp.hpp"
#include "crypto_bytes.hpp"

// The known answers come from python3's cryptography package (HKDF, AES-CBC with PKCS#7) and
// hmac/hashlib, with the media key 00 01 .. 1f.

namespace {

using namespace corvana_core;
using media::MediaType;
using test::as_bytes;
using test::counting_key;
using test::to_hex;
using test::hex_vector;

std::vector<std::uint8_t> pattern(std::size_t n, unsigned mul, unsigned mod) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * mul) % mod);
    return out;
}

TEST(MediaKeys, ExpansionByKind) {
    struct Case { MediaType type; std::string_view iv, cipher, mac; };
    const Case cases[] = {
        {MediaType::Image, "1c78612a04f3c66a97612cccea67eb01",
         "21123ef11efb6739021edf69fea927d544000a599efdaa32ee4c3567cf9ab709",
         "567503b16d73b1b7327a92d667ae2a626f799db4b7201cb40fd1b7e17184dd50"},
        {MediaType::Video, "9cc3bc6ba4cb18524db34d230600cd52",
         "1e0ab0916b5a235580a04a23d1b7aecb65961517a416a49d05ee0ae6c3dd14c4",
         "1a2132b7f7fd0e712c55e7a723278fb57bcaaca4fd9b16d86ba68bd9c4679b6c"},
        {MediaType::StickerPack, "050b36d55609148a2583f2842083be5b",
         "66debc2a994899d057456b860153cd00ae55ec231a14f8d6f025342261e70b88",
         "b353f67575f38e6aca0beda97219de722f689ee4793b4fd97b237dbe0c1baff0"},
        {MediaType::StickerPackThumbnail, "b020b4a53b5cd04c96bfcbe0c63ff8e6",
         "3f5c9945e129c84f4a10b124eacdf8600ffbcf5b963daf6f2a4ac9c83cf06a0d",
         "2989e41c9464ee2d94c2152a0ab54a788dc4108fc1b9ac67c406200f9f9a9ce6"},
        // Stickers and product images are keyed like images.
        {MediaType::Sticker, "1c78612a04f3c66a97612cccea67eb01",
         "21123ef11efb6739021edf69fea927d544000a599efdaa32ee4c3567cf9ab709",
         "567503b16d73b1b7327a92d667ae2a626f799db4b7201cb40fd1b7e17184dd50"},
        {MediaType::ProductImage, "1c78612a04f3c66a97612cccea67eb01",
         "21123ef11efb6739021edf69fea927d544000a599efdaa32ee4c3567cf9ab709",
         "567503b16d73b1b7327a92d667ae2a626f799db4b7201cb40fd1b7e17184dd50"},
    };
    const auto key = counting_key();
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        auto keys = media::expand_media_key(key, c.type);
        ASSERT_TRUE(keys);
        EXPECT_EQ(to_hex(keys->iv), c.iv);
        EXPECT_EQ(to_hex(keys->cipher_key), c.cipher);
        EXPECT_EQ(to_hex(keys->mac_key), c.mac);
    }
    EXPECT_EQ(media::hkdf_info(MediaType::AppState), "RuvevIdu App State Keys");
    EXPECT_EQ(media::hkdf_info(MediaType::LinkThumbnail), "RuvevIdu Link Thumbnail Keys");
}

TEST(MediaEncryptor, KnownFiles) {
    const auto key = counting_key();
    auto hello = upload::encrypt_media_to_vec(as_bytes("hello media"), MediaType::Image,
                                              std::span<const std::uint8_t, 32>(key));
    ASSERT_TRUE(hello);
    EXPECT_EQ(to_hex(hello->data), "cfe840bb8371db878d4b4c431660382463ce487ec92cd7e2e081");
    EXPECT_EQ(to_hex(hello->media.file_sha256),
              "d28d2954ff97ac68052c4beff8c84ad0960d1408540fc486256cdd7cd68dd1fe");
    EXPECT_EQ(to_hex(hello->media.file_enc_sha256),
              "736b13fb9842bc986187b121cde66913e5c3cdbe374a42de37b049e6ac2f8171");
    EXPECT_EQ(hello->media.file_length, 11u);
    EXPECT_EQ(hello->media.media_key, key);
    EXPECT_FALSE(hello->media.streaming_sidecar);  // images default to no sidecar

    // Empty plaintext: one block of padding and the MAC.
    auto empty = upload::encrypt_media_to_vec({}, MediaType::Image,
                                              std::span<const std::uint8_t, 32>(key));
    ASSERT_TRUE(empty);
    EXPECT_EQ(to_hex(empty->data), "e7b3ff787ec7bdcd1e6b08af03f8a3f00f71514a3d0070a57324");
    EXPECT_EQ(to_hex(empty->media.file_sha256),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(empty->media.file_length, 0u);

    auto empty_video = upload::encrypt_media_to_vec({}, MediaType::Video,
                                                    std::span<const std::uint8_t, 32>(key));
    ASSERT_TRUE(empty_video);
    ASSERT_TRUE(empty_video->media.streaming_sidecar);  // video defaults to a sidecar
    EXPECT_EQ(to_hex(*empty_video->media.streaming_sidecar), "6090b0d945e9642b104e");
}

TEST(MediaEncryptor, LargeFileWithSidecarInAnyPieces) {
    const auto key = counting_key();
    const auto plain = pattern(200000, 7, 251);
    const std::string_view sidecar =
        "e73eeb54fdf9a9674ca9e9b1cb8fc5e44a537438c15458b8ed269c4daccd12cc4827b746a772162d";

    auto whole = upload::encrypt_media_to_vec(plain, MediaType::Video,
                                              std::span<const std::uint8_t, 32>(key));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->data.size(), 200026u);
    EXPECT_EQ(to_hex(whole->media.file_sha256),
              "ff41b7e9cc397e9de1484b9ba8bd73b47c1bdfbc363d738bde401789cca5ef56");
    EXPECT_EQ(to_hex(whole->media.file_enc_sha256),
              "aef5d82e945c4d2b0a896149ea77411c109f15528f11a7eb871355ff68391105");
    EXPECT_EQ(to_hex(*whole->media.streaming_sidecar), sidecar);

    // Uneven pieces, single bytes among them, give the same file.
    for (std::size_t piece : {std::size_t{1}, std::size_t{15}, std::size_t{17}, std::size_t{4099}}) {
        SCOPED_TRACE(piece);
        auto encryptor = upload::MediaEncryptor::create(key, MediaType::Video, true);
        ASSERT_TRUE(encryptor);
        std::vector<std::uint8_t> out;
        upload::VecSink sink;
        for (std::size_t at = 0; at < plain.size(); at += piece) {
            const std::size_t n = std::min(piece, plain.size() - at);
            ASSERT_TRUE(encryptor->update(std::span(plain).subspan(at, n), out, sink));
        }
        auto finished = upload::finish_encrypted_stream(std::move(*encryptor), out);
        ASSERT_TRUE(finished);
        EXPECT_EQ(out, whole->data);
        EXPECT_EQ(finished->file_enc_sha256, whole->media.file_enc_sha256);
        EXPECT_EQ(to_hex(*finished->streaming_sidecar), sidecar);
    }
}

TEST(MediaEncryptor, WholeMultiplesOfSixteenGetAPaddingBlock) {
    auto upload = upload::encrypt_media_to_vec(std::vector<std::uint8_t>(32, 1), MediaType::Document);
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->data.size(), 32u + 16u + 10u);
    EXPECT_EQ(upload->data.capacity(), upload->data.size());  // reserved exactly once
    // A fresh key each time.
    auto again = upload::encrypt_media_to_vec(std::vector<std::uint8_t>(32, 1), MediaType::Document);
    ASSERT_TRUE(again);
    EXPECT_NE(upload->media.media_key, again->media.media_key);
}

// Counts the steps and fails on the third.
class FailingSink final : public upload::MediaSink {
  public:
    std::expected<void, corvana_runtime::Error> write(const std::vector<std::uint8_t>& output,
                                                      std::size_t offset) override {
        EXPECT_LE(output.size() - offset, 128u);
        if (++steps == 3) return std::unexpected(corvana_runtime::Error("disk full"));
        return {};
    }
    int steps = 0;
};

TEST(MediaEncryptor, SinkSeesSmallStepsAndItsErrorEndsTheUpdate) {
    auto encryptor = upload::MediaEncryptor::create_random(MediaType::Image, false);
    ASSERT_TRUE(encryptor);
    std::vector<std::uint8_t> out;
    FailingSink sink;
    auto result = encryptor->update(std::vector<std::uint8_t>(1000, 0), out, sink);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "disk full");
    EXPECT_EQ(sink.steps, 3);
    EXPECT_EQ(out.size(), 3u * 128u);
}

TEST(Sidecar, WindowsOfRawStreams) {
    const auto keys = media::expand_media_key(counting_key(), MediaType::Video);
    ASSERT_TRUE(keys);
    struct Case { std::size_t length; std::string_view sidecar; };
    const Case cases[] = {
        {65536, "2f82f2f052060c3cfdc7"},
        {65537, "4efb66ec4f8973c9e98e"},  // one window past 64 KiB still
        {65546, "c1de6ceab66896a71285"},
        // The second window covers the last 16 bytes only.
        {65552, "8ae6cbc16662375d63e41dda2b601f40789dc6da"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const auto stream = pattern(c.length, 13, 256);
        sidecar::SidecarState state(keys->mac_key);
        sidecar::feed(state, stream);
        if (state.total > state.window_offset) sidecar::next_window(state);
        EXPECT_EQ(to_hex(state.output), c.sidecar);
    }
}

TEST(Sidecar, NextWindowSeedsTheOverlap) {
    const auto keys = media::expand_media_key(counting_key(), MediaType::Video);
    ASSERT_TRUE(keys);
    const auto stream = pattern(65546, 13, 256);
    sidecar::SidecarState state(keys->mac_key);
    sidecar::feed(state, stream);
    sidecar::next_window(state);
    EXPECT_EQ(to_hex(state.output), "c1de6ceab66896a71285");
    // The next window was seeded with the last 10 bytes: its MAC covers exactly them.
    sidecar::next_window(state);
    EXPECT_EQ(to_hex(std::span(state.output).subspan(10)), "0d2d4cd15faef4702737");
    // Past the end nothing more happens.
    sidecar::next_window(state);
    EXPECT_EQ(state.output.size(), 20u);

    sidecar::SidecarState exact(keys->mac_key);
    sidecar::feed(exact, pattern(65536, 13, 256));
    sidecar::next_window(exact);
    EXPECT_EQ(exact.output.size(), 10u);
    EXPECT_EQ(exact.window_offset, 65536u);
    sidecar::next_window(exact);  // nothing was seeded: no second window
    EXPECT_EQ(exact.output.size(), 10u);
}

TEST(MediaDownload, DecryptsWhatTheEncryptorWrote) {
    const auto key = counting_key();
    auto file = hex_vector("cfe840bb8371db878d4b4c431660382463ce487ec92cd7e2e081");
    const auto enc_sha = hex_vector("736b13fb9842bc986187b121cde66913e5c3cdbe374a42de37b049e6ac2f8171");
    const auto plain_sha = hex_vector("d28d2954ff97ac68052c4beff8c84ad0960d1408540fc486256cdd7cd68dd1fe");
    ASSERT_TRUE(media::decrypt_and_verify(file, key, MediaType::Image,
                                          std::span<const std::uint8_t>(enc_sha),
                                          std::span<const std::uint8_t>(plain_sha)));
    EXPECT_EQ(std::string(file.begin(), file.end()), "hello media");

    // Types 0, 6 and 10 share keys, so a sticker key opens the same file.
    auto again = hex_vector("cfe840bb8371db878d4b4c431660382463ce487ec92cd7e2e081");
    ASSERT_TRUE(media::decrypt_in_place(again, key, MediaType::ProductImage));
    EXPECT_EQ(again, file);
}

TEST(MediaDownload, FailuresInOrder) {
    const auto key = counting_key();
    const auto good = hex_vector("cfe840bb8371db878d4b4c431660382463ce487ec92cd7e2e081");
    const auto enc_sha = hex_vector("736b13fb9842bc986187b121cde66913e5c3cdbe374a42de37b049e6ac2f8171");
    auto bad_mac = good;
    bad_mac.back() ^= 1;
    auto bad_cipher = good;
    bad_cipher[0] ^= 1;
    auto wrong_digest = enc_sha;
    wrong_digest[0] ^= 1;
    const std::vector<std::uint8_t> short_digest(enc_sha.begin(), enc_sha.begin() + 31);

    auto run = [&](std::vector<std::uint8_t> file, std::optional<std::vector<std::uint8_t>> enc,
                   std::optional<std::vector<std::uint8_t>> plain) {
        std::optional<std::span<const std::uint8_t>> e, p;
        if (enc) e = *enc;
        if (plain) p = *plain;
        return media::decrypt_and_verify(file, key, MediaType::Image, e, p);
    };
    EXPECT_EQ(run(std::vector<std::uint8_t>(10, 0), {}, {}).error(), MediaDecryptError::TooShortForMac);
    EXPECT_EQ(run(bad_mac, {}, {}).error(), MediaDecryptError::InvalidMac);
    EXPECT_EQ(run(bad_cipher, {}, {}).error(), MediaDecryptError::InvalidMac);
    // The MAC is checked first, whatever the length and the expected digest.
    EXPECT_EQ(run(std::vector<std::uint8_t>(27, 0), wrong_digest, {}).error(),
              MediaDecryptError::InvalidMac);
    EXPECT_EQ(run(good, wrong_digest, {}).error(), MediaDecryptError::EncryptedSha256Mismatch);
    EXPECT_EQ(run(good, {}, short_digest).error(), MediaDecryptError::DecryptedSha256Mismatch);
    EXPECT_EQ(to_string(MediaDecryptError::TooShortForMac),
              "downloaded file is too short to contain MAC");
    EXPECT_EQ(to_string(MediaDecryptError::InvalidMac), "invalid MAC signature");
    EXPECT_EQ(to_string(MediaDecryptError::EncryptedSha256Mismatch),
              "SHA-256 mismatch for encrypted media bytes");
    EXPECT_EQ(to_string(MediaDecryptError::DecryptedSha256Mismatch),
              "SHA-256 mismatch for decrypted media bytes");
}

TEST(MediaDownload, CipherLengthAndPaddingFailures) {
    const auto key = counting_key();
    const auto keys = media::expand_media_key(key, MediaType::Image);
    ASSERT_TRUE(keys);
    // A correct MAC over 17 bytes of ciphertext.
    auto with_mac = [&](std::vector<std::uint8_t> cipher) {
        auto mac = corvana_signal::crypto::HmacSha256(keys->mac_key);
        mac.update(keys->iv);
        mac.update(cipher);
        const auto full = mac.finalize();
        cipher.insert(cipher.end(), full.begin(), full.begin() + 10);
        return cipher;
    };
    auto odd = with_mac(std::vector<std::uint8_t>(17, 5));
    auto result = media::decrypt_in_place(odd, key, MediaType::Image);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), MediaDecryptError::AesCbcInvalidLength);
    EXPECT_EQ(to_string(result.error()), "AES-CBC decryption failed");
    EXPECT_EQ(debug_string(result.error()), "AesCbc(\"invalid ciphertext length\")");

    // Random-looking ciphertext almost never ends in valid padding; this block does not.
    auto garbage = with_mac(hex_vector("00112233445566778899aabbccddeeff"));
    result = media::decrypt_in_place(garbage, key, MediaType::Image);
    ASSERT_FALSE(result);
    EXPECT_EQ(to_string(result.error()), "AES-CBC decryption failed");
    EXPECT_EQ(debug_string(result.error()), "AesCbc(\"failed to decrypt\")");
}

TEST(MediaDownload, VerifyPlainSha256) {
    const auto digest = hex_vector("2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881");
    EXPECT_TRUE(media::verify_plain_sha256(as_bytes("x"), digest));
    const std::vector<std::uint8_t> prefix(digest.begin(), digest.end() - 1);
    auto failed = media::verify_plain_sha256(as_bytes("x"), prefix);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(),
              "SHA-256 mismatch for plaintext media: expected "
              "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a48, got "
              "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881");
}

struct FakeMedia final : media::DownloadableMedia {
    bool encrypted = true;
    std::optional<std::vector<std::uint8_t>> key, sha, enc_sha;
    std::optional<std::string> path, own_url;

    static std::optional<std::span<const std::uint8_t>> view(
        const std::optional<std::vector<std::uint8_t>>& v) {
        if (!v) return std::nullopt;
        return std::span<const std::uint8_t>(*v);
    }
    bool is_encrypted() const override { return encrypted; }
    MediaType media_type() const override { return MediaType::Video; }
    std::optional<std::span<const std::uint8_t>> media_key() const override { return view(key); }
    std::optional<std::span<const std::uint8_t>> file_sha256() const override { return view(sha); }
    std::optional<std::span<const std::uint8_t>> file_enc_sha256() const override {
        return view(enc_sha);
    }
    std::optional<std::string_view> direct_path() const override {
        if (!path) return std::nullopt;
        return *path;
    }
    std::optional<std::string_view> url() const override {
        if (!own_url) return std::nullopt;
        return *own_url;
    }
};

TEST(MediaDownload, RequestsPerHost) {
    const auto sha_x = hex_vector("2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881");
    FakeMedia item;
    item.key = std::vector<std::uint8_t>(32, 7);
    item.enc_sha = sha_x;
    item.path = "/v/t62/abc";
    media::MediaHosts hosts{{"a.example", "b.example"}, std::nullopt};

    auto requests = media::download_spec_from_media(item, hosts);
    ASSERT_TRUE(requests);
    ASSERT_EQ(requests->size(), 2u);
    EXPECT_EQ((*requests)[0].url,
              "https://a.example/v/t62/abc?token=LXEWQrcmsEQBYnyp-6wy9chTD7GQPMTbAiWHF5IaSIE");
    EXPECT_EQ((*requests)[1].url,
              "https://b.example/v/t62/abc?token=LXEWQrcmsEQBYnyp-6wy9chTD7GQPMTbAiWHF5IaSIE");
    EXPECT_EQ((*requests)[0].media_key, item.key);
    EXPECT_EQ((*requests)[0].media_type, MediaType::Video);

    hosts.auth = "AUTH";
    requests = media::download_spec_from_media(item, hosts);
    ASSERT_TRUE(requests);
    EXPECT_EQ((*requests)[0].url, "https://a.example/v/t62/abc?auth=AUTH&token="
                                  "LXEWQrcmsEQBYnyp-6wy9chTD7GQPMTbAiWHF5IaSIE");

    // An own URL needs no direct path and no hosts.
    FakeMedia own = item;
    own.path.reset();
    own.enc_sha.reset();
    own.own_url = "https://cdn.example/file";
    requests = media::download_spec_from_media(own, hosts);
    ASSERT_TRUE(requests);
    ASSERT_EQ(requests->size(), 1u);
    EXPECT_EQ((*requests)[0].url, "https://cdn.example/file");
}

TEST(MediaDownload, RequestFailures) {
    const auto sha_x = hex_vector("2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881");
    const media::MediaHosts hosts{{"a.example"}, std::string("secret")};
    FakeMedia base;
    base.key = std::vector<std::uint8_t>(32, 7);
    base.enc_sha = sha_x;
    base.sha = sha_x;
    base.path = "/p";

    struct Case { std::string_view name; std::function<void(FakeMedia&)> change; std::string_view text; };
    const Case cases[] = {
        {"no key", [](FakeMedia& m) { m.key.reset(); }, "Missing media_key for encrypted media"},
        {"plain without digest", [](FakeMedia& m) { m.encrypted = false; m.sha.reset(); },
         "Missing file_sha256 for unencrypted media"},
        {"no path", [](FakeMedia& m) { m.path.reset(); }, "Missing direct_path"},
        {"no enc digest", [](FakeMedia& m) { m.enc_sha.reset(); }, "Missing file_enc_sha256"},
        // The auth token must not leave for another host.
        {"path to another host", [](FakeMedia& m) { m.path = "@other.example/x"; },
         "invalid direct_path"},
        {"relative path", [](FakeMedia& m) { m.path = ".other.example/x"; }, "invalid direct_path"},
        {"plain http url", [](FakeMedia& m) { m.own_url = "http://cdn.example/f"; },
         "media URL must use https"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMedia item = base;
        c.change(item);
        auto result = media::download_spec_from_media(item, hosts);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), c.text);
    }

    FakeMedia plain = base;
    plain.encrypted = false;
    plain.key.reset();
    auto ok = media::download_spec_from_media(plain, hosts);
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)[0].file_sha256, sha_x);
    EXPECT_FALSE((*ok)[0].media_key);
}

std::vector<std::uint8_t> riff(std::vector<std::pair<std::string, std::vector<std::uint8_t>>> chunks) {
    std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
    for (auto& [tag, payload] : chunks) {
        out.insert(out.end(), tag.begin(), tag.end());
        const auto n = static_cast<std::uint32_t>(payload.size());
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
        out.insert(out.end(), payload.begin(), payload.end());
        if (n & 1) out.push_back(0);
    }
    return out;
}

TEST(Webp, IsAnimated) {
    std::vector<std::uint8_t> still_x(10, 0);
    std::vector<std::uint8_t> animated_x(10, 0);
    animated_x[0] = 0x02;
    struct Case { std::string_view name; std::vector<std::uint8_t> file; bool animated; };
    const Case cases[] = {
        {"animated header", riff({{"VP8X", animated_x}}), true},
        {"still header", riff({{"VP8X", still_x}, {"VP8L", std::vector<std::uint8_t>(8)}}), false},
        {"still header then ANIM", riff({{"VP8X", still_x}, {"ANIM", std::vector<std::uint8_t>(6)}}), true},
        {"odd chunk then ANMF", riff({{"VP8 ", std::vector<std::uint8_t>(5)}, {"ANMF", {}}}), true},
        {"short VP8X flag ignored", riff({{"VP8X", {0x02, 0, 0, 0, 0, 0, 0, 0, 0}}}), false},
        {"empty chunk then ANIM", riff({{"VP8 ", {}}, {"ANIM", {}}}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(webp::is_animated(c.file), c.animated);
    }
    auto short_file = riff({});
    short_file.resize(19, 0);
    EXPECT_FALSE(webp::is_animated(short_file));
    auto truncated = riff({{"VP8X", animated_x}});
    truncated.resize(20);  // the header's flag byte is cut off
    EXPECT_FALSE(webp::is_animated(truncated));
    auto oversized = riff({{"VP8 ", {}}});
    oversized[16] = 0xFF;
    oversized[17] = 0xFF;
    oversized[18] = 0xFF;
    oversized[19] = 0xFF;
    oversized.insert(oversized.end(), {'A', 'N', 'I', 'M', 0, 0, 0, 0});
    EXPECT_FALSE(webp::is_animated(oversized));
}

}  // namespace
