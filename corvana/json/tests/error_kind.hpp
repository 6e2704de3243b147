#pragma once

#include <string_view>

#include "corvana_json/error.hpp"
#include "corvana_runtime/overloaded.hpp"

namespace corvana_json::testing {

// The kind of an error by name, so that tables can say which kind they expect.
inline std::string_view kind_name(const Error& e) {
    using corvana_runtime::Overloaded;
    return std::visit(Overloaded{
                          [](const Error::Syntax&) { return "Syntax"; },
                          [](const Error::TrailingCharacters&) { return "TrailingCharacters"; },
                          [](const Error::RecursionLimit&) { return "RecursionLimit"; },
                          [](const Error::MissingField&) { return "MissingField"; },
                          [](const Error::DuplicateField&) { return "DuplicateField"; },
                          [](const Error::UnknownField&) { return "UnknownField"; },
                          [](const Error::UnknownVariant&) { return "UnknownVariant"; },
                          [](const Error::InvalidType&) { return "InvalidType"; },
                          [](const Error::InvalidValue&) { return "InvalidValue"; },
                          [](const Error::InvalidLength&) { return "InvalidLength"; },
                          [](const Error::Custom&) { return "Custom"; },
                      },
                      e.kind);
}

}  // namespace corvana_json::testing
