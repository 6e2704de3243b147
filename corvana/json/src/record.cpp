#include "corvana_json/record.hpp"

#include <fmt/format.h>

namespace corvana_json {

namespace {

// Texts in errors are cut so that a hostile value cannot make a huge error.
constexpr std::size_t described_text_limit = 64;

}  // namespace

std::string describe(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null:
            return "null";
        case Value::Kind::Bool:
            return fmt::format("boolean `{}`", *v.boolean());
        case Value::Kind::Negative:
            return fmt::format("integer `{}`", *v.signed_integer());
        case Value::Kind::Unsigned:
            return fmt::format("integer `{}`", *v.unsigned_integer());
        case Value::Kind::Float: {
            std::string out = "floating point `";
            append_f64(out, *v.number());
            return out + "`";
        }
        case Value::Kind::String: {
            std::string_view text = *v.string();
            bool cut = false;
            if (text.size() > described_text_limit) {
                std::size_t end = described_text_limit;
                // Never cut inside a UTF-8 sequence.
                while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
                text = text.substr(0, end);
                cut = true;
            }
            std::string out = "string ";
            append_string(out, text);
            if (cut) out.insert(out.size() - 1, "...");
            return out;
        }
        case Value::Kind::Array:
            return "sequence";
        case Value::Kind::Object:
            return "map";
    }
    return "value";
}

Error invalid_type(const Value& v, std::string_view expected) {
    return Error{Error::InvalidType{describe(v), std::string(expected)}, v.position()};
}

Error invalid_value(const Value& v, std::string_view expected) {
    return Error{Error::InvalidValue{describe(v), std::string(expected)}, v.position()};
}

Error custom_error(const Value& v, std::string message) {
    return Error{Error::Custom{std::move(message)}, v.position()};
}

std::string one_of(std::span<const std::string_view> names) {
    switch (names.size()) {
        case 0:
            return "nothing";
        case 1:
            return fmt::format("`{}`", names[0]);
        case 2:
            return fmt::format("`{}` or `{}`", names[0], names[1]);
        default: {
            std::string out = "one of ";
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (i) out += ", ";
                out += fmt::format("`{}`", names[i]);
            }
            return out;
        }
    }
}

}  // namespace corvana_json
