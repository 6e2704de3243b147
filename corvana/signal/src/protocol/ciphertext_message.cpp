#include "corvana_signal/protocol/ciphertext_message.hpp"

#include "corvana_runtime/fatal.hpp"

namespace corvana_signal {

namespace {

const SignalMessage* one_to_one(const CiphertextMessage& message) {
    if (const auto* signal = std::get_if<SignalMessage>(&message.message)) return signal;
    if (const auto* pre_key = std::get_if<PreKeySignalMessage>(&message.message))
        return &pre_key->message();
    return nullptr;
}

}  // namespace

std::span<const std::uint8_t> PlaintextContent::serialized() const {
    if (!bytes_) return {};
    return *bytes_;
}

CiphertextMessageType CiphertextMessage::type() const {
    struct Kind {
        CiphertextMessageType operator()(const SignalMessage&) const { return CiphertextMessageType::Whisper; }
        CiphertextMessageType operator()(const PreKeySignalMessage&) const { return CiphertextMessageType::PreKey; }
        CiphertextMessageType operator()(const SenderKeyMessage&) const { return CiphertextMessageType::SenderKey; }
        CiphertextMessageType operator()(const PlaintextContent&) const { return CiphertextMessageType::Plaintext; }
    };
    return std::visit(Kind{}, message);
}

std::span<const std::uint8_t> CiphertextMessage::serialized() const {
    return std::visit([](const auto& m) { return m.serialized(); }, message);
}

std::expected<OwnedCiphertext, SignalProtocolError> OwnedCiphertext::parse(
    CiphertextMessageType type, std::vector<std::uint8_t> bytes) {
    auto received = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    const SharedBuffer shared = received;
    auto wrap = [&](auto parsed) -> std::expected<OwnedCiphertext, SignalProtocolError> {
        if (!parsed) return std::unexpected(parsed.error());
        OwnedCiphertext envelope(CiphertextMessage{std::move(*parsed)});
        envelope.received_ = received;
        return envelope;
    };
    switch (type) {
        case CiphertextMessageType::Whisper:
            return wrap(SignalMessage::try_from_vec(shared));
        case CiphertextMessageType::PreKey:
            return wrap(PreKeySignalMessage::try_from_vec(shared));
        case CiphertextMessageType::SenderKey:
            return wrap(SenderKeyMessage::deserialize(shared));
        case CiphertextMessageType::Plaintext:
            return wrap(std::expected<PlaintextContent, SignalProtocolError>(PlaintextContent(shared)));
    }
    return std::unexpected(SignalProtocolError{SignalProtocolError::InvalidArgument{
        "unknown ciphertext message type " + std::to_string(static_cast<unsigned>(type))}});
}

OwnedCiphertext::Taken OwnedCiphertext::take_ciphertext() {
    const SignalMessage* signal = message_ ? one_to_one(*message_) : nullptr;
    if (!signal) corvana_runtime::fatal("owned Signal decrypt input has a Signal envelope");
    const auto ciphertext = signal->ciphertext();
    Taken taken;
    if (received_) {
        const auto offset = static_cast<std::size_t>(ciphertext.data() - received_->data());
        const auto length = ciphertext.size();
        message_.reset();
        if (received_.use_count() == 1) {
            // Nobody else reads these bytes: the ciphertext moves to the front and is decrypted there.
            auto bytes = std::move(*received_);
            received_.reset();
            bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
            bytes.resize(length);
            taken.in_place = std::move(bytes);
            return taken;
        }
        taken.ciphertext = std::span<const std::uint8_t>(*received_).subspan(offset, length);
        taken.keep_alive = std::move(received_);
        return taken;
    }
    // The message's buffer moves along with it, so the view stays valid.
    auto held = std::make_shared<const CiphertextMessage>(std::move(*message_));
    message_.reset();
    taken.ciphertext = ciphertext;
    taken.keep_alive = std::move(held);
    return taken;
}

}  // namespace corvana_signal
