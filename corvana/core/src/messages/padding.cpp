#include "corvana_core/messages/padding.hpp"

#include <array>
#include <cstring>

#include "corvana_proto/output.hpp"
#include "corvana_proto/schema/message.hpp"
#include "corvana_proto/size_cache.hpp"
#include "corvana_signal/rng.hpp"

namespace corvana_core::messages {

namespace {

using corvana_proto::Message;
using corvana_proto::MessageContextInfo;
using corvana_proto::SizeCache;

// Field 35 of Message, length-delimited: (35 << 3) | 2 as a varint.
constexpr std::uint8_t context_key[2] = {0x9A, 0x02};

struct ContextPart {
    SizeCache cache;
    std::uint32_t size = 0;
    std::size_t total() const { return 2 + corvana_proto::wire::varint_size(size) + size; }
};

std::uint8_t* write_context(const MessageContextInfo& context, ContextPart& part, std::uint8_t* p) {
    *p++ = context_key[0];
    *p++ = context_key[1];
    p = corvana_proto::wire::put_varint(p, part.size);
    return MessageContextInfo::write_to(context, part.cache, p);
}

void write_padding(std::uint8_t* p, std::uint8_t n) { std::memset(p, n, n); }

}  // namespace

std::uint8_t random_padding_len() {
    // One call into the generator per 64 lengths: each send pads several copies, and a call costs
    // far more than the padding itself.
    thread_local std::array<std::uint8_t, 256> pool{};
    thread_local std::size_t used = pool.size();
    if (used == pool.size()) {
        corvana_signal::system_rng().fill(pool);
        used = 0;
    }
    const std::uint8_t* raw = pool.data() + used;
    used += 4;
    std::uint32_t value = std::uint32_t(raw[0]) | std::uint32_t(raw[1]) << 8 |
                          std::uint32_t(raw[2]) << 16 | std::uint32_t(raw[3]) << 24;
    return static_cast<std::uint8_t>((value & 15) + 1);
}

std::vector<std::uint8_t> append_random_padding(std::vector<std::uint8_t> buffer) {
    std::uint8_t n = random_padding_len();
    buffer.insert(buffer.end(), n, n);
    return buffer;
}

std::vector<std::uint8_t> encode_message_padded(const Message& message) {
    return encode_message_with_context_padded(message, nullptr);
}

std::vector<std::uint8_t> encode_message_with_context_padded(const Message& message,
                                                             const MessageContextInfo* context) {
    std::uint8_t n = random_padding_len();
    SizeCache cache;
    std::uint32_t size = Message::compute_size(message, cache);
    ContextPart part;
    if (context) part.size = MessageContextInfo::compute_size(*context, part.cache);
    std::vector<std::uint8_t> out(size + (context ? part.total() : 0) + n);
    std::uint8_t* p = Message::write_to(message, cache, out.data());
    if (context) p = write_context(*context, part, p);
    write_padding(p, n);
    return out;
}

std::vector<std::uint8_t> pad_encoded_with_context(std::span<const std::uint8_t> encoded,
                                                   const MessageContextInfo* context) {
    std::uint8_t n = random_padding_len();
    ContextPart part;
    if (context) part.size = MessageContextInfo::compute_size(*context, part.cache);
    std::vector<std::uint8_t> out(encoded.size() + (context ? part.total() : 0) + n);
    std::uint8_t* p = out.data();
    if (!encoded.empty()) std::memcpy(p, encoded.data(), encoded.size());
    p += encoded.size();
    if (context) p = write_context(*context, part, p);
    write_padding(p, n);
    return out;
}

}  // namespace corvana_core::messages
