#include "halvo_json/record.hpp"

#include <vector>

#include <fmt/format.h>

namespace halvo::json {

namespace {

constexpr int max_depth = 127;

struct Refused {
    std::string text;
};

}  // namespace

std::expected<Json, std::string> parse_record(std::string_view text, const FieldOf& field_of) {
    std::vector<std::string> seen;
    const Json::parser_callback_t check = [&](int depth, Json::parse_event_t event, Json& parsed) {
        using Event = Json::parse_event_t;
        if ((event == Event::object_start || event == Event::array_start) && depth >= max_depth)
            throw Refused{fmt::format("recursion limit exceeded at nesting level {}", depth + 1)};
        if (event == Event::key && depth == 1 && parsed.is_string()) {
            const auto field = field_of(parsed.get_ref<const std::string&>());
            if (field) {
                for (const auto& earlier : seen)
                    if (earlier == *field)
                        throw Refused{fmt::format("duplicate field `{}`", *field)};
                seen.emplace_back(*field);
            }
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), check);
    } catch (const Refused& refused) {
        return std::unexpected(refused.text);
    } catch (const Json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

}  // namespace halvo::json
