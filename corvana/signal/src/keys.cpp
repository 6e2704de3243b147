#include "corvana_signal/keys.hpp"

#include <algorithm>

#include <openssl/crypto.h>

#include "corvana_signal/rng.hpp"
#include "corvana_signal/xeddsa.hpp"
#include "curve25519.hpp"

namespace corvana_signal {

namespace {
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

std::string_view to_string(KeyType type) {
    switch (type) {
        case KeyType::Djb:
            return "Djb";
    }
    return "";
}

std::string KeyError::to_string() const {
    return std::visit(
        Overloaded{
            [](const NoKeyTypeIdentifier&) { return std::string("no key type identifier"); },
            [](const BadKeyType& e) { return fmt::format("bad key type <{:#04x}>", e.type); },
            [](const BadKeyLength& e) {
                return fmt::format("bad key length <{}> for key with type <{}>", e.length, e.type);
            },
            [](const AgreementFailed&) {
                return std::string("the active crypto provider failed the key agreement");
            },
        },
        kind);
}

std::string KeyError::debug_string() const {
    return std::visit(
        Overloaded{
            [](const NoKeyTypeIdentifier&) { return std::string("NoKeyTypeIdentifier"); },
            [](const BadKeyType& e) { return fmt::format("BadKeyType({})", e.type); },
            [](const BadKeyLength& e) {
                return fmt::format("BadKeyLength({}, {})", e.type, e.length);
            },
            [](const AgreementFailed& e) {
                return fmt::format("AgreementFailed({})", crypto::debug_string(e.kind));
            },
        },
        kind);
}

std::optional<corvana_runtime::ErrorRef> KeyError::source() const {
    if (const auto* failed = std::get_if<AgreementFailed>(&kind)) return failed->kind;
    return std::nullopt;
}

std::expected<PublicKey, KeyError> PublicKey::deserialize(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::unexpected(KeyError{KeyError::NoKeyTypeIdentifier{}});
    if (bytes[0] != static_cast<std::uint8_t>(KeyType::Djb))
        return std::unexpected(KeyError{KeyError::BadKeyType{bytes[0]}});
    if (bytes.size() < serialized_size)
        return std::unexpected(KeyError{KeyError::BadKeyLength{KeyType::Djb, bytes.size()}});
    std::array<std::uint8_t, size> key{};
    std::copy_n(bytes.begin() + 1, size, key.begin());
    return PublicKey(key);
}

std::array<std::uint8_t, PublicKey::serialized_size> PublicKey::serialize() const {
    std::array<std::uint8_t, serialized_size> out{};
    out[0] = static_cast<std::uint8_t>(KeyType::Djb);
    std::copy(bytes_.begin(), bytes_.end(), out.begin() + 1);
    return out;
}

bool PublicKey::verify_signature(std::span<const std::uint8_t> message,
                                 std::span<const std::uint8_t, 64> signature) const {
    return xeddsa::verify_signature(*this, message, signature);
}

bool operator==(const PublicKey& a, const PublicKey& b) {
    return CRYPTO_memcmp(a.bytes_.data(), b.bytes_.data(), PublicKey::size) == 0;
}

PublicKey PrivateKey::public_key() const {
    return PublicKey(detail::x25519_base(bytes_));
}

std::expected<std::array<std::uint8_t, 32>, KeyError> PrivateKey::calculate_agreement(
    const PublicKey& their_key) const {
    return detail::x25519(bytes_, their_key.bytes());
}

Signature PrivateKey::calculate_signature(std::span<const std::uint8_t> message) const {
    return xeddsa::sign(*this, message, system_rng());
}

KeyPair KeyPair::generate() {
    return generate(system_rng());
}

KeyPair KeyPair::generate(Rng& rng) {
    std::array<std::uint8_t, 32> random{};
    rng.fill(random);
    const PrivateKey private_key(clamp(random));
    detail::wipe(random);
    return KeyPair{private_key.public_key(), private_key};
}

}  // namespace corvana_signal
