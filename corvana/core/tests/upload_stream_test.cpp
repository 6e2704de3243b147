#include "corvana_core/upload/upload_stream.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "mivo_test_service/temp_dir.hpp"

namespace corvana_core::upload {
namespace {

using corvana_core::media::MediaType;

constexpr std::array<std::uint8_t, 32> media_key = {7, 7, 7, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                    13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
const std::span<const std::uint8_t, 32> key(media_key);

std::string file_bytes(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + 7) % 251);
    return data;
}

// A real file, its first pass and the ciphertext an in-memory encryption gives for it.
struct UploadStreamTest : ::testing::Test {
    mivo_test_service::TempDir dir;
    std::filesystem::path file = dir / "video.mp4";
    std::string data = file_bytes(200'000);  // a multiple of 16, not of the read size
    std::vector<std::uint8_t> ciphertext;
    EncryptedMedia first_pass;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<UploadProgress> progress = std::make_shared<UploadProgress>();

    void SetUp() override {
        mivo_test_service::write_file(file, data);
        auto digests = encrypt_file_digests(file, key, MediaType::Video, true);
        ASSERT_TRUE(digests.has_value()) << digests.error().to_string();
        first_pass = std::move(*digests);
        const std::vector<std::uint8_t> plain(data.begin(), data.end());
        auto whole = encrypt_media_to_vec(plain, MediaType::Video, key, true);
        ASSERT_TRUE(whole.has_value());
        ciphertext = std::move(whole->data);
    }

    UploadStream open(std::uint64_t skip = 0) {
        auto stream = UploadStream::open(file, key, MediaType::Video,
                                         {first_pass.file_length, first_pass.file_enc_sha256}, skip,
                                         stop, progress);
        EXPECT_TRUE(stream.has_value());
        return std::move(*stream);
    }

    // Reads to the end or the first failure, `step` bytes at a time.
    std::expected<std::vector<std::uint8_t>, corvana_runtime::IoError> drain(
        UploadStream& stream, std::size_t step, std::vector<std::uint8_t>* so_far = nullptr) {
        std::vector<std::uint8_t> out;
        std::vector<std::uint8_t> buffer(step);
        std::uint64_t last_published = 0;
        for (;;) {
            auto got = stream.read_bytes(buffer);
            if (!got) {
                if (so_far) *so_far = out;
                return std::unexpected(got.error());
            }
            if (*got == 0) return out;
            out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
            const std::uint64_t published = progress->total.load();
            EXPECT_GE(published, last_published);  // progress never goes back
            last_published = published;
        }
    }
};

TEST_F(UploadStreamTest, FirstPassMatchesAnInMemoryEncryption) {
    const std::vector<std::uint8_t> plain(data.begin(), data.end());
    auto whole = encrypt_media_to_vec(plain, MediaType::Video, key, true);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(first_pass.file_length, data.size());
    EXPECT_EQ(first_pass.file_sha256, whole->media.file_sha256);
    EXPECT_EQ(first_pass.file_enc_sha256, whole->media.file_enc_sha256);
    EXPECT_EQ(first_pass.streaming_sidecar, whole->media.streaming_sidecar);
    EXPECT_EQ(first_pass.media_key, media_key);
}

TEST_F(UploadStreamTest, StreamsTheSameCiphertext) {
    for (std::size_t step : {std::size_t{1000}, std::size_t{1} << 20}) {
        SCOPED_TRACE(step);
        progress->total = 0;
        auto stream = open();
        auto out = drain(stream, step);
        ASSERT_TRUE(out.has_value()) << out.error().to_string();
        EXPECT_EQ(*out, ciphertext);
        EXPECT_EQ(stream.total(), ciphertext.size());
        EXPECT_EQ(progress->total.load(), ciphertext.size());
        // At the end every further read gives 0.
        std::vector<std::uint8_t> buffer(16);
        EXPECT_EQ(stream.read_bytes(buffer), 0u);
    }
}

TEST_F(UploadStreamTest, EitherStopFlagEndsTheNextRead) {
    for (bool worker_flag : {false, true}) {
        SCOPED_TRACE(worker_flag ? "progress record's flag" : "transfer flag");
        stop->store(false);
        progress->stop.store(false);
        auto stream = open();
        std::vector<std::uint8_t> buffer(100);
        ASSERT_EQ(stream.read_bytes(buffer), 100u);  // staged ciphertext remains
        (worker_flag ? progress->stop : *stop).store(true);
        auto next = stream.read_bytes(buffer);
        ASSERT_FALSE(next.has_value());
        EXPECT_EQ(next.error().to_string(), "the transfer was stopped");
        EXPECT_EQ(next.error().kind, "Other");
        // The stream stays failed even once the flag is cleared.
        (worker_flag ? progress->stop : *stop).store(false);
        EXPECT_FALSE(stream.read_bytes(buffer).has_value());
    }
}

TEST_F(UploadStreamTest, AppendedByteFailsAsSoonAsItIsRead) {
    auto stream = open();
    std::vector<std::uint8_t> buffer(1000);
    ASSERT_TRUE(stream.read_bytes(buffer).has_value());
    {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out.put('x');
    }
    std::vector<std::uint8_t> handed;
    auto out = drain(stream, 1000, &handed);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().to_string(), "the file changed while it was being sent");
    // The read that brought the extra byte failed at once: the last part never went out.
    EXPECT_LT(handed.size() + 1000, data.size());
}

TEST_F(UploadStreamTest, SameLengthChangeFailsAtTheEndAfterEverythingBefore) {
    data[5] = static_cast<char>(data[5] ^ 0x01);
    mivo_test_service::write_file(file, data);
    auto stream = open();
    std::vector<std::uint8_t> handed;
    auto out = drain(stream, 4096, &handed);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().to_string(), "the file changed while it was being sent");
    // Every block before the padding block and the MAC was handed out.
    EXPECT_EQ(handed.size(), data.size());
    EXPECT_EQ(handed.size() + 26, ciphertext.size());
}

TEST_F(UploadStreamTest, ShorterFileFailsAtTheEnd) {
    mivo_test_service::write_file(file, data.substr(0, data.size() - 1));
    auto stream = open();
    auto out = drain(stream, 4096);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().to_string(), "the file changed while it was being sent");
}

TEST_F(UploadStreamTest, ResumeDropsWhatTheHostHolds) {
    {
        auto stream = open(ciphertext.size());
        std::vector<std::uint8_t> buffer(4096);
        // The whole file is read and encrypted, and nothing is left to send.
        EXPECT_EQ(stream.read_bytes(buffer), 0u);
        EXPECT_EQ(stream.total(), ciphertext.size());
        EXPECT_EQ(progress->total.load(), 0u);  // skipping publishes nothing
    }
    auto stream = open(70'001);
    auto out = drain(stream, 3000);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, std::vector<std::uint8_t>(ciphertext.begin() + 70'001, ciphertext.end()));
    EXPECT_EQ(stream.total(), ciphertext.size());
    EXPECT_EQ(progress->total.load(), ciphertext.size());
}

TEST_F(UploadStreamTest, MissingFileFailsToOpen) {
    auto stream = UploadStream::open(dir / "gone", key, MediaType::Video, {}, 0, stop, progress);
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().kind, "NotFound");
    EXPECT_FALSE(encrypt_file_digests(dir / "gone", key, MediaType::Video, false).has_value());
}

}  // namespace
}  // namespace corvana_core::upload
