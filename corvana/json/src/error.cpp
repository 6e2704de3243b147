#include "corvana_json/error.hpp"

#include "corvana_runtime/overloaded.hpp"

namespace corvana_json {

std::string Error::message() const {
    using corvana_runtime::Overloaded;
    return std::visit(
        Overloaded{
            [](const Syntax& e) { return e.message; },
            [](const TrailingCharacters&) { return std::string("trailing characters"); },
            [](const RecursionLimit&) { return std::string("recursion limit exceeded"); },
            [](const MissingField& e) { return fmt::format("missing field `{}`", e.field); },
            [](const DuplicateField& e) { return fmt::format("duplicate field `{}`", e.field); },
            [](const UnknownField& e) {
                return fmt::format("unknown field `{}`, expected {}", e.field, e.expected);
            },
            [](const UnknownVariant& e) {
                return fmt::format("unknown variant `{}`, expected {}", e.variant, e.expected);
            },
            [](const InvalidType& e) {
                return fmt::format("invalid type: {}, expected {}", e.unexpected, e.expected);
            },
            [](const InvalidValue& e) {
                return fmt::format("invalid value: {}, expected {}", e.unexpected, e.expected);
            },
            [](const InvalidLength& e) {
                return fmt::format("invalid length {}, expected {}", e.length, e.expected);
            },
            [](const Custom& e) { return e.message; },
        },
        kind);
}

std::string Error::to_string() const {
    if (!position.known()) return message();
    return fmt::format("{} at line {} column {}", message(), position.line, position.column);
}

}  // namespace corvana_json
