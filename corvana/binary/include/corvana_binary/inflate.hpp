#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

// zlib inflation (RFC 1950 over RFC 1951, 15-bit window) with per-thread reuse of the inflate
// state and a hard limit on the output.
namespace corvana_binary {

struct InflateState;  // one zlib inflate stream

// Why inflation stopped: the display text, and whether the data itself is at fault.
struct InflateError {
    std::string message;
    bool invalid_data = true;

    const std::string& to_string() const { return message; }
};

// Each thread keeps at most one spare inflate state.
class InflatePool {
public:
    // The spare, reset to a fresh stream, or a new one.
    static InflateState* acquire();
    // Kept as the spare when there is none, otherwise freed.
    static void release(InflateState* state);
    // The whole inflated output of `input`, or a failure when it is not one complete stream of at
    // most `limit` bytes.
    static std::expected<std::vector<std::uint8_t>, InflateError> inflate_all(
        std::span<const std::uint8_t> input, std::size_t limit);
};

// One zlib stream inflated step by step into a growable buffer. `input` must outlive the reader.
class InflateReader {
public:
    InflateReader(std::span<const std::uint8_t> input, std::size_t initial_capacity,
                  std::size_t growth_step, std::size_t limit);
    ~InflateReader();
    InflateReader(InflateReader&& other) noexcept;
    InflateReader& operator=(InflateReader&&) = delete;
    InflateReader(const InflateReader&) = delete;
    InflateReader& operator=(const InflateReader&) = delete;

    // One inflate step; gives the number of bytes it produced.
    std::expected<std::size_t, InflateError> read();
    // Steps until the stream ends; gives the output not yet consumed and returns the state.
    std::expected<std::vector<std::uint8_t>, InflateError> read_to_end();

    // Inflated bytes not yet consumed; valid until the next step.
    std::span<const std::uint8_t> available() const {
        return {buf_.data() + start_, end_ - start_};
    }
    void consume(std::size_t n) { start_ += n; }

    bool finished() const { return finished_; }
    bool terminated() const { return terminated_; }
    std::size_t total_out() const { return total_out_; }
    std::size_t input_left() const { return input_.size() - in_pos_; }
    // Gives the inflate state back to this thread's pool; further steps fail.
    void give_back();

private:
    void compact();
    void grow_to(std::size_t capacity);

    std::span<const std::uint8_t> input_;
    std::size_t in_pos_ = 0;
    InflateState* state_;
    std::vector<std::uint8_t> buf_;  // its size is the buffer's capacity
    std::size_t start_ = 0, end_ = 0;
    std::size_t growth_step_;
    std::size_t limit_;
    std::size_t total_out_ = 0;
    bool finished_ = false;
    bool terminated_ = false;
};

// A history blob of a peer-data response, inflated when `compressed` (at most 64 MiB), with the
// failure texts the receive path reports.
std::expected<std::vector<std::uint8_t>, std::string> inflate_history_blob(
    std::span<const std::uint8_t> blob, bool compressed);

// Inflates a history blob and decodes it with `decode`, which gives a record or a failure with a
// display text (`to_string()` or a string).
template <class Decode>
auto decode_history_blob(std::span<const std::uint8_t> blob, bool compressed, Decode&& decode)
    -> std::expected<typename decltype(decode(blob))::value_type, std::string> {
    auto bytes = inflate_history_blob(blob, compressed);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto record = decode(std::span<const std::uint8_t>(*bytes));
    if (!record) {
        if constexpr (requires { record.error().to_string(); })
            return std::unexpected("failed to decode: " + record.error().to_string());
        else
            return std::unexpected("failed to decode: " + std::string(record.error()));
    }
    return *std::move(record);
}

}  // namespace corvana_binary
