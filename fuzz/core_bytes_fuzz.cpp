// Feeds arbitrary bytes to the protocol core's byte readers. The first byte picks the reader (by
// its value modulo the number of readers), the rest is that reader's input. Each reader returns a
// record, the end, or one failure; none may read outside its input or exceed its cap.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "corvana_core/history_sync/history_sync.hpp"

using namespace corvana_core;

namespace {

// What the history-sync decoder may inflate for one input.
constexpr std::size_t history_limit = 16 * 1024 * 1024;

void decode_history(std::span<const std::uint8_t> blob) {
    history_sync::HistorySyncDecoder decoder(blob, 1024, 4096, history_limit);
    std::uint64_t conversations = 0;
    while (true) {
        auto next = decoder.next_conversation();
        if (!next) return;
        if (!*next) break;
        ++conversations;
    }
    auto rest = decoder.remainder();
    if (rest && !rest->conversations.empty()) __builtin_trap();
    (void)conversations;
}

// The input as a compressed blob, as it arrives from the media host.
void history_blob(std::span<const std::uint8_t> input) {
    decode_history(input);
}

// The input as the inflated message itself, wrapped in stored zlib blocks so that the field walk
// and the conversation decoder see the bytes as they are.
void history_message(std::span<const std::uint8_t> input) {
    std::vector<std::uint8_t> blob = {0x78, 0x01};
    std::size_t at = 0;
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : input) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    do {
        const std::size_t n = std::min<std::size_t>(65535, input.size() - at);
        blob.push_back(at + n == input.size() ? 1 : 0);
        blob.push_back(static_cast<std::uint8_t>(n));
        blob.push_back(static_cast<std::uint8_t>(n >> 8));
        blob.push_back(static_cast<std::uint8_t>(~n));
        blob.push_back(static_cast<std::uint8_t>(~n >> 8));
        blob.insert(blob.end(), input.begin() + static_cast<std::ptrdiff_t>(at),
                    input.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < input.size());
    const std::uint32_t sum = b << 16 | a;
    for (int shift = 24; shift >= 0; shift -= 8)
        blob.push_back(static_cast<std::uint8_t>(sum >> shift));
    decode_history(blob);
}

using Reader = void (*)(std::span<const std::uint8_t>);
constexpr Reader readers[] = {
    history_blob,
    history_message,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    readers[data[0] % std::size(readers)](input);
    return 0;
}
