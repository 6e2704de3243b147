#include "corvana_binary/inflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace corvana_binary {

struct InflateState {
    z_stream z{};
};

namespace {

constexpr std::size_t min_growth = 4096;
constexpr std::size_t history_growth = 65536;
constexpr std::size_t history_limit = 64 * 1024 * 1024;
constexpr std::size_t max_call = std::numeric_limits<uInt>::max();

void free_state(InflateState* s) {
    inflateEnd(&s->z);
    delete s;
}

// Trivially destructible, so it can still be read while the thread's pool is being destroyed.
thread_local bool pool_alive = true;

struct Pool {
    InflateState* spare = nullptr;
    ~Pool() {
        pool_alive = false;
        if (spare) free_state(spare);
    }
};
thread_local Pool pool;

std::optional<InflateError> zlib_failure(int rc) {
    switch (rc) {
        case Z_DATA_ERROR: return InflateError{"data error"};
        case Z_STREAM_ERROR: return InflateError{"stream error"};
        case Z_MEM_ERROR: return InflateError{"insufficient memory"};
        case Z_NEED_DICT: return InflateError{"need dictionary"};
        default: return std::nullopt;
    }
}

InflateError too_large(std::size_t limit) {
    return InflateError{fmt::format("decompressed payload exceeds {} bytes", limit)};
}

// Free space to make when the output is full: the remaining input at the ratio seen so far, plus
// an eighth, at least what the buffer already holds and 4096 bytes, and never past limit + 1.
std::size_t growth_estimate(std::size_t in_left, std::size_t in_used, std::size_t out_so_far,
                            std::size_t capacity, std::size_t room_left) {
    std::size_t want = capacity;
    if (in_used > 0 && out_so_far > 0) {
        const long double estimate = static_cast<long double>(in_left) * out_so_far / in_used;
        const std::size_t e = estimate >= static_cast<long double>(room_left)
                                  ? room_left
                                  : static_cast<std::size_t>(estimate);
        want = std::max(e + e / 8, capacity);
    }
    return std::min(std::max(want, min_growth), room_left);
}

}  // namespace

InflateState* InflatePool::acquire() {
    if (pool_alive && pool.spare) {
        InflateState* s = std::exchange(pool.spare, nullptr);
        inflateReset(&s->z);
        return s;
    }
    if (!pool_alive) std::abort();  // the thread is ending; nothing may start inflating now
    auto* s = new InflateState;
    if (inflateInit2(&s->z, 15) != Z_OK) std::abort();
    return s;
}

void InflatePool::release(InflateState* state) {
    if (!state) return;
    if (pool_alive && !pool.spare) {
        pool.spare = state;
    } else {
        free_state(state);
    }
}

std::expected<std::vector<std::uint8_t>, InflateError> InflatePool::inflate_all(
    std::span<const std::uint8_t> input, std::size_t limit) {
    InflateState* state = acquire();
    z_stream& z = state->z;
    std::vector<std::uint8_t> out(std::min(std::max(2 * input.size(), min_growth), limit + 1));
    std::size_t in_pos = 0, out_len = 0;
    auto result = [&]() -> std::expected<void, InflateError> {
        while (true) {
            const std::size_t in_len = std::min(input.size() - in_pos, max_call);
            const std::size_t free = std::min(out.size() - out_len, max_call);
            z.next_in = const_cast<Bytef*>(input.data() + in_pos);
            z.avail_in = static_cast<uInt>(in_len);
            z.next_out = out.data() + out_len;
            z.avail_out = static_cast<uInt>(free);
            const int rc = inflate(&z, Z_FINISH);
            const std::size_t used = in_len - z.avail_in, produced = free - z.avail_out;
            in_pos += used;
            out_len += produced;
            if (auto failure = zlib_failure(rc)) return std::unexpected(*failure);
            if (out_len > limit) return std::unexpected(too_large(limit));
            if (rc == Z_STREAM_END) return {};
            if (rc == Z_BUF_ERROR && used == 0 && produced == 0)
                return std::unexpected(InflateError{"zlib stream truncated (no progress)"});
            const std::size_t room = limit + 1 - out_len;
            const std::size_t want =
                growth_estimate(input.size() - in_pos, in_pos, out_len, out.size(), room);
            if (out.size() - out_len < want) out.resize(out_len + want);
        }
    }();
    release(state);
    if (!result) return std::unexpected(result.error());
    out.resize(out_len);
    return out;
}

InflateReader::InflateReader(std::span<const std::uint8_t> input, std::size_t initial_capacity,
                             std::size_t growth_step, std::size_t limit)
    : input_(input),
      state_(InflatePool::acquire()),
      buf_(initial_capacity),
      growth_step_(growth_step),
      limit_(limit) {}

InflateReader::~InflateReader() { give_back(); }

InflateReader::InflateReader(InflateReader&& o) noexcept
    : input_(o.input_),
      in_pos_(o.in_pos_),
      state_(std::exchange(o.state_, nullptr)),
      buf_(std::move(o.buf_)),
      start_(o.start_),
      end_(o.end_),
      growth_step_(o.growth_step_),
      limit_(o.limit_),
      total_out_(o.total_out_),
      finished_(o.finished_),
      terminated_(o.terminated_) {}

void InflateReader::give_back() {
    InflatePool::release(std::exchange(state_, nullptr));
}

void InflateReader::compact() {
    if (start_ == 0) return;
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
}

void InflateReader::grow_to(std::size_t capacity) {
    if (capacity > buf_.size()) buf_.resize(capacity);
}

std::expected<std::size_t, InflateError> InflateReader::read() {
    compact();
    if (!state_) return std::unexpected(InflateError{"InflateReader used after pool return", false});
    if (end_ == buf_.size()) grow_to(buf_.size() + growth_step_);
    z_stream& z = state_->z;
    const std::size_t in_len = std::min(input_.size() - in_pos_, max_call);
    const std::size_t free = std::min(buf_.size() - end_, max_call);
    z.next_in = const_cast<Bytef*>(input_.data() + in_pos_);
    z.avail_in = static_cast<uInt>(in_len);
    z.next_out = buf_.data() + end_;
    z.avail_out = static_cast<uInt>(free);
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t used = in_len - z.avail_in, produced = free - z.avail_out;
    in_pos_ += used;
    end_ += produced;
    if (auto failure = zlib_failure(rc)) return std::unexpected(*failure);
    if (rc == Z_STREAM_END) finished_ = terminated_ = true;
    total_out_ += produced;
    if (total_out_ > limit_) return std::unexpected(too_large(limit_));
    if (produced == 0) {
        if (in_pos_ == input_.size()) {
            finished_ = true;
        } else if (used == 0) {
            return std::unexpected(InflateError{"zlib stream stalled (no progress)"});
        }
    }
    return produced;
}

std::expected<std::vector<std::uint8_t>, InflateError> InflateReader::read_to_end() {
    while (true) {
        if (finished_) {
            if (!terminated_) return std::unexpected(InflateError{"zlib stream truncated (no terminator)"});
            std::vector<std::uint8_t> out(buf_.begin() + static_cast<std::ptrdiff_t>(start_),
                                          buf_.begin() + static_cast<std::ptrdiff_t>(end_));
            start_ = end_ = 0;
            give_back();
            return out;
        }
        if (end_ == buf_.size()) {
            if (buf_.size() >= limit_ + 1) return std::unexpected(too_large(limit_));
            const std::size_t room = limit_ + 1 - buf_.size();
            grow_to(buf_.size() +
                    growth_estimate(input_left(), in_pos_, total_out_, buf_.size(), room));
        }
        if (auto r = read(); !r) return std::unexpected(r.error());
    }
}

std::expected<std::vector<std::uint8_t>, std::string> inflate_history_blob(
    std::span<const std::uint8_t> blob, bool compressed) {
    if (!compressed) return std::vector<std::uint8_t>(blob.begin(), blob.end());
    InflateReader reader(blob, history_growth, history_growth, history_limit);
    std::vector<std::uint8_t> out;
    while (!reader.finished()) {
        if (auto r = reader.read(); !r)
            return std::unexpected(fmt::format("failed to decompress: {}", r.error().message));
        auto batch = reader.available();
        out.insert(out.end(), batch.begin(), batch.end());
        reader.consume(batch.size());
    }
    if (!reader.terminated()) return std::unexpected(std::string("is a truncated compressed stream"));
    if (reader.input_left() > 0)
        return std::unexpected(
            fmt::format("carries {} byte(s) after its compressed stream", reader.input_left()));
    return out;
}

}  // namespace corvana_binary
