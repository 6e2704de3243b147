#include "corvana_signal/crypto/cipher_error.hpp"

#include <fmt/format.h>

#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/overloaded.hpp"

namespace corvana_signal::crypto {

using corvana_runtime::debug_quoted;
using corvana_runtime::Overloaded;

std::string AeadError::to_string() const {
    using S = std::string;
    return std::visit(Overloaded{
                          [](const UnknownAlgorithm& e) {
                              return fmt::format("\"unknown {} algorithm {}\"", e.family, e.name);
                          },
                          [](const InvalidKeySize&) { return S("invalid key size"); },
                          [](const InvalidNonceSize&) { return S("invalid nonce size"); },
                          [](const InvalidInputSize&) { return S("invalid input size"); },
                          [](const InvalidTag&) { return S("invalid authentication tag"); },
                          [](const OutputBufferTooSmall& e) {
                              return fmt::format(
                                  "output buffer too small: required {} bytes, provided {}",
                                  e.required, e.provided);
                          },
                      },
                      kind);
}

std::string AeadError::debug_string() const {
    using S = std::string;
    return std::visit(Overloaded{
                          [](const UnknownAlgorithm& e) {
                              return fmt::format("UnknownAlgorithm({}, {})", debug_quoted(e.family),
                                                 debug_quoted(e.name));
                          },
                          [](const InvalidKeySize&) { return S("InvalidKeySize"); },
                          [](const InvalidNonceSize&) { return S("InvalidNonceSize"); },
                          [](const InvalidInputSize&) { return S("InvalidInputSize"); },
                          [](const InvalidTag&) { return S("InvalidTag"); },
                          [](const OutputBufferTooSmall& e) {
                              return fmt::format(
                                  "OutputBufferTooSmall {{ required: {}, provided: {} }}",
                                  e.required, e.provided);
                          },
                      },
                      kind);
}

std::string CbcError::to_string() const {
    if (std::holds_alternative<BadKeyOrIv>(kind)) return "The key or IV is the wrong length.";
    return "These cases should not be distinguished; message corruption can cause either "
           "problem.";
}

std::string CbcError::debug_string() const {
    if (const auto* e = std::get_if<BadCiphertext>(&kind))
        return fmt::format("BadCiphertext({})", debug_quoted(e->text));
    return "BadKeyOrIv";
}

}  // namespace corvana_signal::crypto
