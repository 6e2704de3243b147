#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "corvana_http_client/http_error.hpp"

namespace corvana_http_client {

// A blocking source of bytes, read from the start to its end.
class ByteReader {
public:
    virtual ~ByteReader() = default;

    // Fills the front of `buffer` and gives how many bytes it wrote; 0 only at the end of the data
    // (or for an empty buffer). Blocks until at least one byte, the end or an error is there.
    virtual std::expected<std::size_t, HttpError> read(std::span<std::uint8_t> buffer) = 0;
};

}  // namespace corvana_http_client
