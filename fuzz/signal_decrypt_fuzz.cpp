// Decrypts an arbitrary one-to-one message against an arbitrary stored session record. The first
// two bytes give the record's length (big-endian), then come the record and the message; the low
// bit of the record's last length byte picks a Whisper or a PreKey-inner message. Any outcome is
// a value or one error. A transaction that is dropped leaves the record as it was, byte for byte,
// and so does a failure, unless the walk dropped an archived entry that did not decode.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "corvana_signal/protocol/protocol.hpp"
#include "corvana_signal/protocol/session_decrypt.hpp"
#include "corvana_signal/protocol/state/session.hpp"
#include "corvana_signal/rng.hpp"

using namespace corvana_signal;

namespace {

class CountingRng final : public Rng {
  public:
    void fill(std::span<std::uint8_t> out) override {
        for (auto& b : out) b = static_cast<std::uint8_t>(next_++ * 151 + 7);
    }

  private:
    std::uint8_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t record_length = (std::size_t{data[0]} << 8) | data[1];
    if (record_length > size - 2) return 0;
    const std::span<const std::uint8_t> input(data + 2, size - 2);
    auto record = SessionRecord::deserialize(input.first(record_length));
    if (!record) return 0;
    auto message = SignalMessage::deserialize(input.subspan(record_length));
    if (!message) return 0;
    const auto type = (data[1] & 1) ? CiphertextMessageType::PreKey : CiphertextMessageType::Whisper;

    const auto before = record->serialize();
    const auto archived = record->previous_states().size();
    const ProtocolAddress address{"fuzz@lid", DeviceId{}};
    CountingRng rng;
    {
        auto transaction =
            session_cipher::decrypt_from_record(address, *record, DecryptInput::borrowed(*message), type, rng);
        if (!transaction && record->previous_states().size() == archived && record->serialize() != before)
            __builtin_trap();
        if (transaction) (void)transaction->session_state();
    }
    if (record->previous_states().size() == archived && record->serialize() != before) __builtin_trap();
    return 0;
}
