// Feeds arbitrary bytes to the Signal layer's parsers of its wire messages and stored records. The
// first byte picks the parser (by its value modulo the number of parsers), the rest is its input.
// Each returns a value or one error; a parsed message's views must lie inside its input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "corvana_proto/schema/signal.hpp"
#include "corvana_signal/protocol/protocol.hpp"
#include "corvana_signal/protocol/sender_key_distribution_message.hpp"
#include "corvana_signal/protocol/state/session.hpp"
#include "corvana_signal/store/record_helpers.hpp"

using namespace corvana_signal;

namespace {

void check_inside(std::span<const std::uint8_t> whole, std::span<const std::uint8_t> part) {
    if (part.data() < whole.data() || part.data() + part.size() > whole.data() + whole.size())
        __builtin_trap();
}

void signal_message(std::span<const std::uint8_t> input) {
    auto message = SignalMessage::deserialize(input);
    if (!message) return;
    check_inside(message->serialized(), message->ciphertext());
    if (message->serialized().size() != input.size()) __builtin_trap();
}

void pre_key_message(std::span<const std::uint8_t> input) {
    auto message = PreKeySignalMessage::deserialize(input);
    if (!message) return;
    check_inside(message->serialized(), message->message().serialized());
    check_inside(message->message().serialized(), message->message().ciphertext());
}

void sender_key_message(std::span<const std::uint8_t> input) {
    auto message = SenderKeyMessage::deserialize(input);
    if (!message) return;
    check_inside(message->serialized(), message->ciphertext());
    (void)message->verify_signature(PublicKey{});
}

void distribution(std::span<const std::uint8_t> input) {
    (void)SenderKeyDistributionMessage::deserialize(input);
}

void pre_key_record(std::span<const std::uint8_t> input) {
    auto record = corvana_proto::signal_proto::PreKeyRecordStructure::decode(input);
    if (!record) return;
    auto normalized = normalize_pre_key_record(*record);
    if (normalized && normalized->public_key->size() != 32) __builtin_trap();
    (void)pre_key_from_record(*record);
}

void signed_pre_key_record(std::span<const std::uint8_t> input) {
    auto record = corvana_proto::signal_proto::SignedPreKeyRecordStructure::decode(input);
    if (!record) return;
    (void)normalize_signed_pre_key_record(*record);
}

// A record that reads must write and read back with the same archived states.
void session_record(std::span<const std::uint8_t> input) {
    auto record = SessionRecord::deserialize(input);
    if (!record) return;
    const auto bytes = record->serialize();
    auto again = SessionRecord::deserialize(bytes);
    if (!again || again->previous_states() != record->previous_states()) __builtin_trap();
    if (record->current_state()) (void)record->current_state()->sender_chain_key();
}

using Reader = void (*)(std::span<const std::uint8_t>);
constexpr Reader readers[] = {signal_message, pre_key_message, sender_key_message,
                              distribution,   pre_key_record,  signed_pre_key_record,
                              session_record};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    readers[data[0] % std::size(readers)](input);
    return 0;
}
